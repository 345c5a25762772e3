// The check's report on markers (markerPort): the port and whether it opens now (opened and closed,
// nothing sent), the code of every event and group, and what would make a recording hard to read:
// two events with one code, codes out of range, events or groups that do not exist, pulses longer
// than a screen.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "check/check.h"
#include "model/texts.h"
#include "run/markers.h"
#include "setup/marker_codes.h"

namespace setup_check {

namespace {

// Unknown breaks out of the switch, and so does any kind the switch does not list; both reach the
// final phrase.
const char* KindName(plat::MarkerPortKind kind) {
    switch (kind) {
        case plat::MarkerPortKind::Serial: return "a serial port";
        case plat::MarkerPortKind::Parallel: return "a parallel port";
        case plat::MarkerPortKind::Unknown: break;
    }
    return "no port this system knows by that name";
}

// Failed and None break out of the switch to the general phrase; the detail string printed beside
// it gives the system's own account.
const char* FailureName(plat::MarkerPortFailure failure) {
    switch (failure) {
        case plat::MarkerPortFailure::NotAPort: return "it is not a port";
        case plat::MarkerPortFailure::Missing: return "no such device (unplugged, or another number)";
        case plat::MarkerPortFailure::NoPermission:
            return "no permission (on Linux the user must be in the dialout group for a serial port, lp for a "
                   "parallel one, and log in again)";
        case plat::MarkerPortFailure::Busy:
            return "another program or driver holds it (on Linux, the lp driver holds parallel ports: rmmod lp)";
        case plat::MarkerPortFailure::BadBaud: return "the port does not run at markerBaud";
        case plat::MarkerPortFailure::NoLibrary: return "no inpout library (inpoutx64.dll) beside the program or on the path";
        case plat::MarkerPortFailure::NoDriver: return "the inpout library's driver does not run";
        case plat::MarkerPortFailure::Failed:
        case plat::MarkerPortFailure::None: break;
    }
    return "the system refused it";
}

}  // namespace

// Writes the marker lines of the report and adds one to warnings for each problem it finds; a port
// that does not open also leaves its message in markerPortMessage.
void Check::ReportMarkers() {
    const Setup& setup = presenter.setup;
    const plat::MarkerPortKind kind = plat::MarkerPortKindOf(setup.markerPort);
    Say("markers: " + Quoted(setup.markerPort) + " is " + KindName(kind), 4);
    // The baud rate matters only for a serial port, so a parallel or unknown port gets no
    // markerBaud line.
    if (kind == plat::MarkerPortKind::Serial) {
        Say("markerBaud " + Num(setup.markerBaud) + " bps, 8 data bits, no parity, 1 stop bit   (" + Source("markerBaud") + ")", 4);
    }
    // Any markerPulseMs of 0 or below means no pulse: a code holds the lines until the next one.
    if (setup.markerPulseMs > 0) {
        Say("markerPulsems " + Num(setup.markerPulseMs) + ": the lines return to 0 " + Num(setup.markerPulseMs) +
                " ms after each code   (" + Source("markerPulsems") + ")",
            4);
    } else {
        Say("markerPulsems " + Num(setup.markerPulseMs) + ": each code holds the lines until the next, which comes after a 0   (" +
                Source("markerPulsems") + ")",
            4);
    }
    // Opened and closed again, nothing written: can the program open it now?
    plat::MarkerPortFailure failure = plat::MarkerPortFailure::None;
    std::string detail;
    // The baud rate is passed for every kind of port; a null handle means failure, with failure
    // and detail filled in.
    plat::MarkerPortHandle port = plat::OpenMarkerPort(setup.markerPort, setup.markerBaud, &failure, &detail);
    if (port != nullptr) {
        plat::CloseMarkerPort(port);
        Say("the port opens now (opened and closed again, nothing sent)", 4);
    } else {
        ++warnings;
        // Keeps the same text the program would show, built from the port, baud, failure and
        // detail.
        markerPortMessage = MarkerPortMessage(setup.markerPort, setup.markerBaud, failure, detail);
        Say("PORT DOES NOT OPEN now: " + std::string(FailureName(failure)) + " (" + detail + "): the program shows " +
                Message(markerPortMessage.c_str(), text::kCaptionError) + " and does not run",
            4);
    }

    // The code table, with who uses which code.
    Say("codes, raw bytes on the lines at each event:", 4);
    // Each valid code maps to the names that send it, so a list of two or more is a shared code.
    // The Stimulus event is left out because groups without a markerGroup send its code, and the
    // groups are added below.
    std::map<int32_t, std::vector<std::string>> users;
    for (int32_t e = 0; e < kMarkerEventCount; ++e) {
        const auto event = static_cast<MarkerEvent>(e);
        const int32_t value = setup.markerCodes[e];
        const std::string name = MarkerEventName(event);
        // A code of 0 switches the event off; this is not counted as a warning.
        if (value == 0) {
            Say(name + ": none, sends nothing", 6);
            continue;
        }
        // A nonzero value that MarkerCodeOf maps to 0 lies outside the 1 to 255 the message
        // states. For example, 300 gives OUT OF RANGE and one warning.
        if (MarkerCodeOf(value) == 0) {
            ++warnings;
            Say("OUT OF RANGE: " + name + " " + Num(value) + ": codes are 1 to 255; this event sends nothing", 6);
            continue;
        }
        const bool stimulus = event == MarkerEvent::Stimulus;
        Say(name + ": " + Num(value) + (stimulus && !setup.markerGroups.empty() ? " (the groups without markerGroup)" : ""), 6);
        // Here the raw value is already known to be in range, so it serves as the key.
        if (!stimulus) users[value].push_back(name);
    }
    // Each group's stimulus code, by name; a markerGroup that names no group. Practice stimuli send
    // their group's code as main ones do; a practice group may share a main group's code on
    // purpose, so no shared code is counted for it.
    std::vector<std::string> named;
    // Records the name in named so that it is not said again, and returns 0 for "none" and for an
    // out-of-range value; only the out-of-range case is a warning.
    auto sayGroup = [&](const ImageGroup& group, const std::string& what) -> uint8_t {
        named.push_back(group.name);
        const int32_t value = GroupMarkerCode(setup, group.name);
        const uint8_t code = MarkerCodeOf(value);
        Say("stimulus of " + what + " " + Quoted(group.name) + ": " +
                (code != 0 ? Num(code) : value == 0 ? std::string("none, sends nothing") : "OUT OF RANGE " + Num(value) + ", sends nothing"),
            6);
        if (code == 0 && value != 0) ++warnings;
        return code;
    };
    for (const ImageGroup& group : setup.groups) {
        // Of several main groups with one name, only the first is reported and counted.
        if (std::find(named.begin(), named.end(), group.name) != named.end()) continue;
        const uint8_t code = sayGroup(group, "group");
        // Main groups take part in the shared-code check. For example, a group "faces" with code
        // 10 and a Left event with 10 give "SHARED CODE: left and group "faces"" (names as
        // MarkerEventName gives them).
        if (code != 0) users[code].push_back("group " + Quoted(group.name));
    }
    for (const ImageGroup& group : setup.practiceGroups) {
        // A practice group whose name a main group already has is skipped. Practice groups are
        // never added to users.
        if (std::find(named.begin(), named.end(), group.name) == named.end()) sayGroup(group, "practice group");
    }
    // Any markerGroup whose name no group or practice group has said is reported. Pushing the name
    // keeps a duplicate markerGroup line from being reported twice.
    for (const MarkerGroupCode& group : setup.markerGroups) {
        if (std::find(named.begin(), named.end(), group.name) != named.end()) continue;
        ++warnings;
        named.push_back(group.name);
        Say("NO SUCH GROUP: markerGroup " + Quoted(group.name) + " names no imageGroup (a group's name is its first value)", 6);
    }
    // std::map runs in ascending code order, so the shared-code lines come sorted by code.
    for (const auto& [code, who] : users) {
        if (who.size() < 2) continue;
        ++warnings;
        std::string list;
        // Joins the names as "a", "a and b" or "a, b and c".
        for (size_t i = 0; i < who.size(); ++i) list += (i == 0 ? "" : i + 1 == who.size() ? " and " : ", ") + who[i];
        Say("SHARED CODE: " + list + " send the same code " + Num(code) + ": the recording cannot tell them apart", 6);
    }
    // Empty when no event other than Stimulus and no main group has a code in range.
    if (users.empty()) {
        ++warnings;
        Say("NO CODES: no event has a code in 1 to 255, so nothing is sent", 6);
    }

    // A pulse that outlasts a screen: the next code comes while the lines are high.
    const auto has = [&](MarkerEvent event) { return MarkerCodeOf(setup.markerCodes[static_cast<int32_t>(event)]) != 0; };
    // The shortest screen is blankMs or the smallest fixMs, whichever is less, and which names it.
    // For example, blankMs 500 with fixMs {800, 300} gives 300 and "fixms 300".
    int32_t shortest = setup.blankMs;
    std::string which = "blankms " + Num(setup.blankMs);
    for (int32_t ms : setup.fixMs) {
        if (ms < shortest) {
            shortest = ms;
            which = "fixms " + Num(ms);
        }
    }
    // Hold mode (markerPulseMs 0 or below) is never warned about here.
    if (setup.markerPulseMs > 0 && setup.markerPulseMs > shortest) {
        ++warnings;
        Say("PULSE LONGER THAN A SCREEN: markerPulsems " + Num(setup.markerPulseMs) + " is longer than the shortest screen (" +
                which + " ms): the next code comes while the lines are high, right after a 0 that lasts only as "
                "long as one write (a byte's time on a serial line, microseconds on a parallel port); a recorder "
                "that samples its trigger lines may not see that 0, and two equal codes in a row then look like one",
            4);
    }
    // Only a note, not counted in warnings: the answer's code is overwritten by the blank's code
    // about a millisecond later.
    if ((has(MarkerEvent::Left) || has(MarkerEvent::Right) || has(MarkerEvent::NoAnswer)) && has(MarkerEvent::Blank)) {
        Say("note: the blank after a stimulus goes up right after its answer, so the answer's code stands only until "
            "the blank's code replaces it, about a millisecond: a recorder that samples its trigger lines slower than "
            "1 kHz may miss it",
            4);
    }
}

}  // namespace setup_check
