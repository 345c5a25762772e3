// The journal's records: one checked line each, written by the run and read back by the check,
// the recovery and the report.
#include "results/journal.h"

#include <cstdio>

#include "results/csv_lines.h"

namespace {

// The name prefix and extension are shared by JournalName and IsJournalName.
constexpr std::string_view kPrefix = "rtpresenter-journal-";
constexpr std::string_view kExtension = ".txt";
// The H record begins with this number, and ReadJournal rejects a journal written with any other.
constexpr int32_t kVersion = 1;

// The checksum is computed bit by bit: it starts from all ones, shifts right, and inverts the
// result at the end.
uint32_t Crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for an odd crc, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string Checked(const std::string& body) {
    char check[16];
    // This appends '|', eight lowercase hex digits and CRLF: 11 characters plus the terminator,
    // which fits in 16.
    std::snprintf(check, sizeof check, "|%08x\r\n", static_cast<unsigned>(Crc32(body)));
    return body + check;
}

// Exactly values.size() comma-separated whole numbers.
bool ReadNumbers(std::string_view text, std::vector<int64_t>& values) {
    // `values` must already have its size. Every value but the last needs a comma after it, and
    // the last must have none. For three values, "1,2,3" passes, while "1,2" and "1,2,3,4" both
    // fail.
    for (size_t n = 0; n < values.size(); ++n) {
        const size_t comma = text.find(',');
        const bool last = n + 1 == values.size();
        // A missing comma before the last value means too few numbers. A comma in the last value
        // means too many.
        if (last != (comma == std::string_view::npos)) return false;
        if (!ReadWholeNumber(text.substr(0, comma), true, INT64_MAX, &values[n])) return false;
        if (!last) text.remove_prefix(comma + 1);
    }
    return true;
}

// The body of a whole line (without its check and line end); false for a torn or damaged one.
bool WholeBody(std::string_view line, std::string_view* body) {
    // A line needs at least the 9-character check and CRLF. A line ending in a bare '\n' is
    // rejected.
    if (line.size() < 11 || line.substr(line.size() - 2) != "\r\n") return false;
    line.remove_suffix(2);
    // The bar always stands 9 characters from the end, before eight hex digits.
    const size_t bar = line.size() - 9;
    if (line[bar] != '|') return false;
    uint32_t check = 0;
    for (const char c : line.substr(bar + 1)) {
        // Only lowercase hex is accepted, matching the %08x that Checked writes.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        check = check << 4 | static_cast<uint32_t>(digit);
    }
    *body = line.substr(0, bar);
    // The body is set even when the check fails. The false return alone marks the line as damaged.
    return Crc32(*body) == check;
}

// One record in its place; false when it does not belong there.
bool TakeRecord(std::string_view body, JournalContent& content, bool& started, bool& labelled) {
    // A record is a letter, a comma and its fields.
    if (body.size() < 2 || body[1] != ',') return false;
    const std::string_view fields = body.substr(2);
    // An E record always has non-empty text, so a non-empty `ended` means the end was seen and any
    // later record is refused.
    if (!content.ended.empty()) return false;  // nothing follows the end
    switch (body[0]) {
        case 'H': {
            const size_t comma = fields.find(',');
            // The H record needs at least two commas: one after the version and one after the
            // start stamp.
            const size_t second = comma == std::string_view::npos ? comma : fields.find(',', comma + 1);
            if (started || second == std::string_view::npos) return false;
            // The version, when the run started, then its trials, the counter's frequency, the
            // timing log and refresh settings, and the frame period.
            std::vector<int64_t> head(1);
            // The version is read as a single number and must equal kVersion.
            if (!ReadNumbers(fields.substr(0, comma), head) || head[0] != kVersion) return false;
            content.started = std::string(fields.substr(comma + 1, second - comma - 1));
            // It becomes part of a file name: digits and underscores only.
            if (content.started.empty() || content.started.find_first_not_of("0123456789_") != std::string::npos) return false;
            std::vector<int64_t> rest(6);
            // There must be exactly six numbers. Planned trials must fit in 32 bits and not be
            // negative, the frequency must be positive, and the refresh source must be a known
            // value up to Dwm.
            if (!ReadNumbers(fields.substr(second + 1), rest) || rest[0] < 0 || rest[0] > INT32_MAX || rest[1] <= 0 ||
                rest[4] < 0 || rest[4] > static_cast<int64_t>(plat::RefreshSource::Dwm)) {
                return false;
            }
            content.plannedTrials = static_cast<int32_t>(rest[0]);
            content.counterFrequency = rest[1];
            content.timingLog = static_cast<int32_t>(rest[2]);
            content.syncToRefresh = static_cast<int32_t>(rest[3]);
            content.refreshSource = static_cast<plat::RefreshSource>(rest[4]);
            content.periodNs = rest[5];
            started = true;
            return true;
        }
        case 'L': {
            const std::string_view header = fields;
            // The L record must carry the result header's fixed start and end. The size check
            // keeps them from overlapping, and the label is what lies between them.
            if (!started || labelled || header.substr(0, kResultHeaderStart.size()) != kResultHeaderStart ||
                header.size() < kResultHeaderStart.size() + kResultHeaderEnd.size() ||
                header.substr(header.size() - kResultHeaderEnd.size()) != kResultHeaderEnd) {
                return false;
            }
            content.label = std::string(header.substr(kResultHeaderStart.size(),
                                                      header.size() - kResultHeaderStart.size() - kResultHeaderEnd.size()));
            labelled = true;
            return true;
        }
        case 'P':
            // Once, before any trial; it becomes part of a file name: letters, digits, '-' and '_'.
            if (!labelled || !content.participant.empty() || !content.trials.empty() || fields.empty() ||
                fields.size() > 64 ||
                fields.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
                    std::string_view::npos) {
                return false;
            }
            content.participant = std::string(fields);
            return true;
        case 'R': {
            ResultLineFields trial;
            // Trials must be numbered 1, 2, 3 in order. After 4 trials only number 5 is taken, and
            // a gap or repeat ends the readable part.
            if (!labelled || !ReadResultLine(fields, &trial) ||
                trial.number != static_cast<int32_t>(content.trials.size()) + 1) {
                return false;
            }
            // The raw line is kept beside its parsed fields, at the same index.
            content.lines.emplace_back(fields);
            content.trials.push_back(std::move(trial));
            return true;
        }
        case 'S': {
            // An S record holds the screen's index followed by ten numbers, in the order
            // JournalScreens writes them. The index must equal the count read so far, the kind
            // must be within ScreenKind, practice must be 0 or 1, and the trial must fit in 32
            // bits.
            std::vector<int64_t> v(11);
            if (!labelled || !ReadNumbers(fields, v) || v[0] != static_cast<int64_t>(content.screens.size()) || v[8] < 0 ||
                v[8] > static_cast<int64_t>(ScreenKind::Break) || v[9] < 0 || v[9] > 1 || v[10] < 0 || v[10] > INT32_MAX) {
                return false;
            }
            ScreenTiming screen;
            screen.requested = v[1];
            screen.onset = v[2];
            screen.key = v[3];
            screen.askedMs = static_cast<int32_t>(v[4]);
            screen.vblank = static_cast<uint64_t>(v[5]);
            screen.framesAsked = static_cast<int32_t>(v[6]);
            screen.framesMissed = static_cast<uint64_t>(v[7]);
            screen.kind = static_cast<ScreenKind>(v[8]);
            screen.practice = v[9] == 1;
            screen.trial = static_cast<int32_t>(v[10]);
            content.screens.push_back(screen);
            return true;
        }
        case 'E':
            // An end record needs text. An empty one would leave `ended` empty and fail to close
            // the journal.
            if (!labelled || fields.empty()) return false;
            content.ended = std::string(fields);
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string DateTimeStamp(const plat::LocalDateTime& time) {
    // The result file's name without "result" and ".csv".
    const std::string name = ResultFileName(time);
    // This drops the first 6 and the last 4 characters, relying on ResultFileName to return
    // "result", then the stamp, then ".csv".
    return name.substr(6, name.size() - 10);
}

std::string JournalName(const plat::LocalDateTime& start) {
    return std::string(kPrefix) + DateTimeStamp(start) + std::string(kExtension);
}

bool IsJournalName(std::string_view name) {
    // At least one character must stand between the prefix and the extension.
    return name.size() > kPrefix.size() + kExtension.size() && name.substr(0, kPrefix.size()) == kPrefix &&
           name.substr(name.size() - kExtension.size()) == kExtension;
}

// This writes the H record, then L, then P only when a participant is set. The H numbers follow
// the order that TakeRecord reads them in.
std::string JournalStart(const Presenter& presenter, const std::string& started, int64_t counterFrequency) {
    std::string run = "H,";
    AppendNumber(run, kVersion);
    run += "," + started + ",";
    AppendNumber(run, presenter.trialCount);
    run += ',';
    AppendNumber(run, counterFrequency);
    run += ',';
    AppendNumber(run, presenter.setup.timingLog);
    run += ',';
    AppendNumber(run, presenter.setup.syncToRefresh);
    run += ',';
    AppendNumber(run, static_cast<int32_t>(presenter.refreshSource));
    run += ',';
    // The period is converted from microseconds to nanoseconds and rounded to the nearest whole
    // number. For example, 16666.6667 becomes 16666666.7, then 16666667.2 after adding 0.5, which
    // truncates to 16666667.
    AppendNumber(run, static_cast<int64_t>(presenter.timing.periodUs * 1000 + 0.5));
    std::string records = Checked(run) + Checked("L," + ResultHeader(presenter.setup.label));
    if (!presenter.participant.empty()) records += Checked("P," + presenter.participant);
    return records;
}

std::string JournalScreens(const Presenter& presenter, int32_t from, int32_t to) {
    std::string records;
    const TimingLog& log = presenter.timing;
    // The screens run from `from` up to the smaller of `to` and screenCount. Nothing is written
    // when there are no screens.
    for (int32_t s = from; log.screens != nullptr && s < to && s < log.screenCount; ++s) {
        const ScreenTiming& screen = log.screens[s];
        std::string record = "S,";
        AppendNumber(record, s);
        // These ten values are read back as v[1] to v[10] of an S record, so their order must
        // match TakeRecord.
        for (const int64_t value : {screen.requested, screen.onset, screen.key, int64_t{screen.askedMs},
                                    static_cast<int64_t>(screen.vblank), int64_t{screen.framesAsked},
                                    static_cast<int64_t>(screen.framesMissed), int64_t{static_cast<int>(screen.kind)},
                                    int64_t{screen.practice ? 1 : 0}, int64_t{screen.trial}}) {
            record += ',';
            AppendNumber(record, value);
        }
        records += Checked(record);
    }
    return records;
}

std::string JournalTrial(const Presenter& presenter, int32_t i) {
    const Trial& trial = presenter.trials[i];
    // The trial is numbered i + 1, which is what TakeRecord expects after i trials.
    return Checked("R," + ResultLine(i + 1, *trial.stimulus->condition, trial.answer, trial.rtMs));
}

std::string JournalEnd(const std::string& how) { return Checked("E," + how); }

// Complete checked lines are read in order. The first one that is unfinished, damaged or out of
// place ends the readable part, and all records before it are kept.
bool ReadJournal(std::string_view bytes, JournalContent* content, std::string* error) {
    *content = JournalContent{};
    bool started = false;
    bool labelled = false;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        // A final piece without '\n' is torn and is counted as dropped.
        if (end == std::string_view::npos) break;
        std::string_view body;
        // A bad line stops reading rather than failing it, so a journal torn mid-write still
        // yields its earlier records.
        if (!WholeBody(bytes.substr(at, end + 1 - at), &body) || !TakeRecord(body, *content, started, labelled)) break;
        at = end + 1;
    }
    // `wholeBytes` ends at the last accepted line. The rest, including any bad line and everything
    // after it, is dropped.
    content->wholeBytes = at;
    content->droppedBytes = bytes.size() - at;
    // Success needs at least the H and L records. A journal with an H record alone gets the second
    // message.
    if (!labelled) {
        *error = bytes.empty() ? "it is empty: the run ended before its journal was begun"
                               : "it does not begin with a journal's first records";
        return false;
    }
    return true;
}
