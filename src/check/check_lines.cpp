// The check's first part: every line of the setup, what the program makes of it, and the near
// misses (a key in the wrong case, a typo, a comment after the values) explained.
#include <algorithm>
#include <string>
#include <vector>

#include "check/check.h"
#include "setup/marker_codes.h"

namespace setup_check {

namespace {

// Edits (insert, delete, replace, swap two neighbours) between two texts, letters compared
// without case.
size_t EditDistance(const std::string& a, const std::string& b) {
    // Table d[i][j] holds the distance between the first i letters of a and the first j of b; row
    // 0 and column 0 are the cost of inserting or deleting everything.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of two neighbours costs one edit: "lable" against "label" gives 1, where
            // plain insert, delete and replace would give 2.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The key an unknown first token was probably meant to be: one that differs only in case, by a
// letter or two, or that the token starts with before a ':' or '='.
const SetupKey* NearMiss(const std::string& token, std::string* how) {
    // First pass: a token that starts with a key name, ignoring case, followed by ':' or '=', such
    // as "repeat=3". The first key in SetupKeys order that matches wins.
    for (const SetupKey& key : SetupKeys()) {
        const std::string name = key.name;
        if (token.size() > name.size() && (token[name.size()] == ':' || token[name.size()] == '=') &&
            SameIgnoringCase(token.substr(0, name.size()), name)) {
            *how = "key and values are separated by blanks, not by \"" + token.substr(name.size(), 1) + "\"";
            return &key;
        }
    }
    // Tokens shorter than 3 or longer than 20 letters get no typo guess.
    if (token.size() < 3 || token.size() > 20) return nullptr;
    const SetupKey* best = nullptr;
    // Starting at 3 accepts only distances 0 to 2. The strict < keeps the earlier key when two are
    // equally near.
    size_t bestDistance = 3;
    for (const SetupKey& key : SetupKeys()) {
        const size_t distance = SameIgnoringCase(token, key.name) ? 0 : EditDistance(token, key.name);
        if (distance < bestDistance) {
            best = &key;
            bestDistance = distance;
        }
    }
    if (best != nullptr) *how = bestDistance == 0 ? "keys are case-sensitive" : "a letter or two differ";
    return best;
}

// A first token that starts with anything but a letter reads as a note to the reader.
bool CommentLike(const std::string& token) {
    // Reads token[0], so the token must not be empty. Digits and punctuation both count as
    // comment-like.
    const char c = token[0];
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string TokenCountRule(const SetupKey& key) {
    // minTokens counts the key itself, so minTokens 2 means one value.
    const size_t least = key.minTokens - 1;
    if (key.maxTokens == kAnyTokenCount) return "at least " + Plural(static_cast<int64_t>(least), "value", "values");
    return "exactly " + Plural(static_cast<int64_t>(least), "value", "values");
}

}  // namespace

void Check::ReportLines() {
    Heading("Lines of " + place.fileName);
    uint32_t expected = 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint32_t number = lineNumbers[i];
        if (number > expected) {
            Say(number - expected == 1 ? "line " + Num(expected) + ": empty, ignored"
                                       : "lines " + Num(expected) + "-" + Num(number - 1) + ": empty, ignored");
        }
        ReportLine(i);
        expected = number + 1;
    }
    if (lines.empty()) Say("(no lines)");
}

void Check::ReportLine(size_t index) {
    const TokenLine& line = lines[index];
    const SetupLineOutcome& outcome = outcomes[index];
    const std::string where = "line " + Num(lineNumbers[index]) + ": ";
    if (line.empty()) {
        Say(where + "(blanks only), ignored");
        return;
    }
    const std::string& first = line[0];
    const bool marked = index == 0 && lineNumbers[0] == 1 && StartsWith(first, kUtf8Mark);
    // The mark is invisible; it is shown by name.
    Say(where + (marked ? "<byte-order mark>" + Joined(TokenLine{first.substr(3)}) + (line.size() > 1 ? " " : "") +
                              Joined(TokenLine(line.begin() + 1, line.end()))
                        : Joined(line)));
    if (outcome.key == nullptr) {
        if (marked) {
            const std::string rest = first.substr(3);
            // If the token without the mark is a real key, the mark alone made the line
            // unrecognised, which is worth the stronger IGNORED wording.
            const SetupKey* meant = FindSetupKey(rest);
            ++warnings;
            if (meant != nullptr) {
                Say("IGNORED: the file starts with a UTF-8 byte-order mark, which sticks to the key: \"" + rest +
                        "\" is not recognised. Save the file without BOM (\"ANSI\" or \"UTF-8\", not \"UTF-8 with BOM\").",
                    6);
            } else {
                Say("note: the file starts with a UTF-8 byte-order mark, which sticks to the first word of this line; "
                    "harmless here, but save the file without BOM (\"ANSI\" or \"UTF-8\") to be safe.",
                    6);
            }
            return;
        }
        if (index == 0 && lineNumbers[0] == 1 && (StartsWith(first, "\xFF\xFE") || StartsWith(first, "\xFE\xFF"))) {
            ++warnings;
            Say("IGNORED: the file is saved as UTF-16 (\"Unicode\"): the program finds no key in it. "
                "Save it as \"ANSI\" or \"UTF-8\".", 6);
            return;
        }
        // Comment-like lines add no warning, unlike unknown keys that start with a letter.
        if (CommentLike(first)) {
            Say("ignored: not a key (a comment)", 6);
            return;
        }
        ++warnings;
        std::string how;
        const SetupKey* meant = NearMiss(first, &how);
        if (meant != nullptr) {
            Say("IGNORED: unknown key " + Quoted(first) + "; did you mean \"" + meant->name + "\"? (" + how + ")", 6);
        } else {
            Say("IGNORED: unknown key " + Quoted(first) + " (if this is a comment, fine)", 6);
        }
        return;
    }
    const SetupKey& key = *outcome.key;
    if (!outcome.applied) {
        ++warnings;
        const size_t values = line.size() - 1;
        std::string why = std::string("IGNORED: ") + key.name + " takes " + TokenCountRule(key) + ", this line has " +
                          Num(static_cast<int64_t>(values));
        // The first token past the allowed count explains why it is too long: a comment-like word,
        // or blanks inside a single text value.
        if (line.size() > key.maxTokens) {
            const std::string& extra = line[key.maxTokens];
            if (CommentLike(extra)) {
                why += " (a comment after the values makes the count wrong: put comments on lines of their own)";
            } else if (SetupValueKindAt(key, 1) == SetupValueKind::Text) {
                why += " (a value cannot contain blanks)";
            }
        }
        Say(why, 6);
        return;
    }
    if (outcome.replacedBy != SIZE_MAX) {
        ++warnings;
        // For keys matched per first value, the shadowing is named with that value, since lines
        // with different first values do not replace each other.
        const std::string setting = key.byFirstValue ? std::string(key.name) + " " + Shown(line[1]) : key.name;
        Say(std::string("SHADOWED: line ") + Num(lineNumbers[outcome.replacedBy]) + ", nearer the top, also sets " +
                setting + " and wins; this line has no effect",
            6);
    } else {
        Say("applied", 6);
    }
    ReportValues(key, line);
}

// Each value is checked by its kind at that position. Number problems and byte cuts add warnings;
// disregarded words are gathered into one note at the end.
void Check::ReportValues(const SetupKey& key, const TokenLine& line) {
    std::string disregarded;
    for (size_t i = 1; i < line.size(); ++i) {
        const std::string value = "value " + Num(static_cast<int64_t>(i)) + " " + Quoted(line[i]);
        switch (SetupValueKindAt(key, i)) {
            case SetupValueKind::Number:
            case SetupValueKind::Byte: {
                const SetupNumber number = ReadSetupNumber(line[i]);
                if (number.notANumber) {
                    ++warnings;
                    Say("NOT A NUMBER: " + value + " reads as 0", 6);
                } else if (number.clamped) {
                    ++warnings;
                    Say("CLAMPED: " + value + " is beyond the 32-bit range and reads as " + Num(number.value), 6);
                } else if (number.trailingText) {
                    ++warnings;
                    Say("TEXT AFTER THE DIGITS: " + value + " reads as " + Num(number.value) + " (the rest is disregarded)", 6);
                }
                // A byte value keeps only its low 8 bits: 300 reads as 300 and counts as 44.
                if (SetupValueKindAt(key, i) == SetupValueKind::Byte && LowByteOf(number.value) != number.value) {
                    ++warnings;
                    Say("CUT TO 8 BITS: " + value + " reads as " + Num(number.value) + ", of which only the low 8 bits count: " +
                            Num(LowByteOf(number.value)),
                        6);
                }
                break;
            }
            case SetupValueKind::Side:
                if (SideOf(line[i]) < 0) Say("note: side " + Quoted(line[i]) + " starts with neither L nor R (the side is for your records; the program does not use it)", 6);
                break;
            case SetupValueKind::Disregarded:
                AppendWord(disregarded, Shown(line[i]));
                break;
            case SetupValueKind::Text:
                break;
        }
    }
    if (!disregarded.empty()) {
        ++warnings;
        Say("note: the words after the condition are disregarded: \"" + disregarded + "\"", 6);
    }
    MarkerEvent event;
    // An unknown event name is reported even for an applied markerCode line, since the line is
    // accepted but sends nothing.
    if (std::string(key.name) == "markerCode" && !MarkerEventOf(line[1], &event)) {
        ++warnings;
        std::string events;
        for (int32_t e = 0; e < kMarkerEventCount; ++e) AppendWord(events, MarkerEventName(static_cast<MarkerEvent>(e)));
        Say("UNKNOWN EVENT: " + Quoted(line[1]) + " is none of " + events + " (in lower case): this line sends nothing", 6);
    }
    if (std::string(key.name) == "imageGroup") {
        // Tokens 3 and 4 are read as the first and last image numbers, held in int64_t so that
        // first - 1 below cannot overflow.
        const int64_t first = ReadSetupNumber(line[3]).value;
        const int64_t last = ReadSetupNumber(line[4]).value;
        if (line.size() == 6) Say("note: no condition: the result file's condition column stays empty for this group", 6);
        // For example, first 5 and last 4 make an empty group. first 5 and last 3 fall to the
        // PROBLEM below.
        if (last == first - 1) Say("note: no images (last is first - 1): the group adds no trials", 6);
        if (last < first - 1) {
            ++warnings;
            Say("PROBLEM: first " + Num(first) + " is more than one above last " + Num(last) +
                    ": the program cannot make a trial table",
                6);
        }
    }
}

}  // namespace setup_check
