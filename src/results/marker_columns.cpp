// The timing log's marker columns.
#include "results/marker_columns.h"

#include "platform/counter_time.h"
#include "results/csv_lines.h"

namespace {

// One field: commas and line ends in a reason would make columns and lines.
void AppendText(std::string& line, const std::string& text) {
    for (const char c : text) line += c == ',' ? ';' : c == '\r' || c == '\n' ? ' ' : c;
}

// Where the onset's marker did not go at the screen's own vblank, or the port failed here.
std::string NoteOf(const Presenter& presenter, int32_t s, const ScreenTiming& screen) {
    const TimingLog& log = presenter.timing;
    if (s == log.markersFailedAt) {  // a failure after the last marker has no line
        return "the marker port failed here (" + log.markersFailure + "); no markers went out from then on";
    }
    if (screen.markerVblank == 0 || screen.markerSent == 0) return std::string();
    const bool locked = presenter.refreshSource != plat::RefreshSource::NoTiming && screen.vblank != 0 &&
                        !(log.unlockedFrom >= 0 && s >= log.unlockedFrom);
    if (!locked) {
        return "the marker went at vblank " + std::to_string(screen.markerVblank) +
               "; the display failed and the screen went up later, unlocked";
    }
    if (screen.vblank == screen.markerVblank) return std::string();
    return "the marker went at vblank " + std::to_string(screen.markerVblank) + "; the screen went up at vblank " +
           std::to_string(screen.vblank);
}

}  // namespace

void AppendMarkerColumns(std::string& line, const Presenter& presenter, int32_t s, int64_t origin) {
    const TimingLog& log = presenter.timing;
    const ScreenTiming& screen = log.screens[s];
    line += ',';
    if (screen.markerSent != 0) AppendNumber(line, int{screen.markerCode});
    line += ',';
    if (screen.markerSent != 0 && origin != 0) AppendNumber(line, plat::UsOfCounts(screen.markerSent - origin, log.frequency));
    line += ',';
    if (screen.answerMarkerSent != 0) AppendNumber(line, int{screen.answerMarkerCode});
    line += ',';
    // From the stimulus's onset, as key_us.
    if (screen.answerMarkerSent != 0 && screen.onset != 0) {
        AppendNumber(line, plat::UsOfCounts(screen.answerMarkerSent - screen.onset, log.frequency));
    }
    line += ',';
    AppendText(line, NoteOf(presenter, s, screen));
}
