// The keys of setup.txt, applied bottom line first, and the centred stimulus rectangle.
#include "setup/setup_keys.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <utility>

#include "setup/marker_codes.h"

namespace {

using Kind = SetupValueKind;
// Each one-letter alias names a SetupValueKind, so that the kKeys table's value-kind columns stay
// short.
constexpr Kind T = Kind::Text;
constexpr Kind N = Kind::Number;
constexpr Kind B = Kind::Byte;
constexpr Kind S = Kind::Side;
constexpr Kind X = Kind::Disregarded;

// The token is read as ParseSetupNumber reads it: a token without digits gives 0, and one beyond
// 32 bits gives the nearest limit. ByteAt keeps only the low 8 bits, so 300 becomes 44 and -1
// becomes 255.
int32_t NumberAt(const TokenLine& line, size_t i) { return ParseSetupNumber(line[i]); }
uint8_t ByteAt(const TokenLine& line, size_t i) { return LowByteOf(NumberAt(line, i)); }

// Signed 32-bit sum or difference with wrap-around instead of overflow.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Tokens 1 to 5 are present because both group keys accept no fewer than 6 tokens; the condition
// is set only when a seventh token exists, and later tokens are read by nothing.
void AddGroup(std::vector<ImageGroup>& groups, const TokenLine& line) {
    ImageGroup& group = groups.emplace_back();
    group.name = line[1];
    group.pattern = line[2];
    group.first = NumberAt(line, 3);
    group.last = NumberAt(line, 4);
    // SideOf reads token[0] unchecked, which holds because the reader never makes an empty token.
    group.side = SideOf(line[5]);
    if (line.size() >= 7) group.condition = line[6];
}

void ApplyImageGroup(Presenter& presenter, const TokenLine& line) { AddGroup(presenter.setup.groups, line); }
void ApplyPracticeGroup(Presenter& presenter, const TokenLine& line) { AddGroup(presenter.setup.practiceGroups, line); }

void ApplyTextColor(Presenter& presenter, const TokenLine& line) {
    presenter.textColor = plat::Color{ByteAt(line, 1), ByteAt(line, 2), ByteAt(line, 3)};
    // textColorSet marks that an accepted textColor line set the colour; bgColor has no such flag.
    presenter.textColorSet = true;
}

void ApplyFixMs(Presenter& presenter, const TokenLine& line) {
    // Every value of every accepted fixms line is appended; lines apply bottom first, so the
    // bottom line's values come first in fixMs.
    for (size_t i = 1; i < line.size(); ++i) presenter.setup.fixMs.push_back(NumberAt(line, i));
}

void ApplyBgColor(Presenter& presenter, const TokenLine& line) {
    presenter.bgColor = plat::Color{ByteAt(line, 1), ByteAt(line, 2), ByteAt(line, 3)};
}

void ApplyImageSize(Presenter& presenter, const TokenLine& line) {
    // The sizes are taken unchecked; a negative or huge value reaches the centring in
    // ApplySetupLines, whose wrap-around keeps the arithmetic defined.
    presenter.imageWidth = NumberAt(line, 1);
    presenter.imageHeight = NumberAt(line, 2);
}

// An event the program does not have is left out (the check names it).
void ApplyMarkerCode(Presenter& presenter, const TokenLine& line) {
    MarkerEvent event;
    // event is read only when MarkerEventOf returns true, because otherwise it stays
    // uninitialised; the index it gives lies below kMarkerEventCount.
    if (MarkerEventOf(line[1], &event)) presenter.setup.markerCodes[static_cast<int32_t>(event)] = NumberAt(line, 2);
}

void ApplyMarkerGroup(Presenter& presenter, const TokenLine& line) {
    // Every accepted line is stored in bottom-first order, so GroupMarkerCode's last match is the
    // line nearest the top.
    presenter.setup.markerGroups.push_back(MarkerGroupCode{line[1], NumberAt(line, 2)});
}

// The value kinds beside each apply function say what it reads; the setup check reports by them.
const SetupKey kKeys[] = {
    {"topImage", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.titleImagePath = l[1]; }},
    {"blankImage", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.blankImagePath = l[1]; }},
    {"fixImage", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.fixImagePath = l[1]; }},
    {"label", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.label = l[1]; }},
    {"imageGroup", 6, kAnyTokenCount, true, {T, T, N, N, S, T}, X, ApplyImageGroup},
    {"shuffle", 2, 2, false, {B}, X, [](Presenter& p, const TokenLine& l) { p.setup.shuffle = ByteAt(l, 1); }},
    {"repeat", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.repeat = NumberAt(l, 1); }},
    {"blankms", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.blankMs = NumberAt(l, 1); }},
    {"fixms", 2, kAnyTokenCount, true, {N, N, N, N, N, N}, N, ApplyFixMs},
    {"limitms", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.limitMs = NumberAt(l, 1); }},
    {"bgColor", 4, 4, false, {B, B, B}, X, ApplyBgColor},
    {"imageSize", 3, 3, false, {N, N}, X, ApplyImageSize},
    {"timingLog", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.timingLog = NumberAt(l, 1); }},
    {"syncToRefresh", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.syncToRefresh = NumberAt(l, 1); }},
    {"markerPort", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.markerPort = l[1]; }},
    {"markerBaud", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.markerBaud = NumberAt(l, 1); }},
    {"markerPulsems", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.markerPulseMs = NumberAt(l, 1); }},
    {"markerCode", 3, 3, false, {T, N}, X, ApplyMarkerCode, true},
    {"markerGroup", 3, 3, false, {T, N}, X, ApplyMarkerGroup, true},
    {"saveOnEscape", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.saveOnEscape = NumberAt(l, 1); }},
    // The session around the block.
    {"askParticipant", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.askParticipant = NumberAt(l, 1); }},
    {"practiceGroup", 6, kAnyTokenCount, true, {T, T, N, N, S, T}, X, ApplyPracticeGroup},
    {"practiceRepeat", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.practiceRepeat = NumberAt(l, 1); }},
    {"practiceCriterion", 2, 2, false, {N}, X,
     [](Presenter& p, const TokenLine& l) { p.setup.practiceCriterion = NumberAt(l, 1); }},
    {"practiceMaxRounds", 2, 2, false, {N}, X,
     [](Presenter& p, const TokenLine& l) { p.setup.practiceMaxRounds = NumberAt(l, 1); }},
    {"feedback", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.feedback = NumberAt(l, 1); }},
    {"feedbackms", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.feedbackMs = NumberAt(l, 1); }},
    {"correctImage", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.correctImagePath = l[1]; }},
    {"wrongImage", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.wrongImagePath = l[1]; }},
    {"slowImage", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.slowImagePath = l[1]; }},
    {"breakEvery", 2, 2, false, {N}, X, [](Presenter& p, const TokenLine& l) { p.setup.breakEvery = NumberAt(l, 1); }},
    {"breakImage", 2, 2, false, {T}, X, [](Presenter& p, const TokenLine& l) { p.setup.breakImagePath = l[1]; }},
    {"textColor", 4, 4, false, {B, B, B}, X, ApplyTextColor},
};

}  // namespace

std::span<const SetupKey> SetupKeys() { return kKeys; }

// The comparison is exact, so "Shuffle" never matches shuffle.
const SetupKey* FindSetupKey(const std::string& token) {
    for (const SetupKey& key : kKeys) {
        if (token == key.name) return &key;
    }
    return nullptr;
}

bool AcceptsTokenCount(const SetupKey& key, size_t tokens) {
    // Both bounds count the key token, so shuffle (2, 2) accepts only "shuffle 5"; with
    // kAnyTokenCount as the maximum, the upper check always passes.
    return tokens >= key.minTokens && tokens <= key.maxTokens;
}

SetupValueKind SetupValueKindAt(const SetupKey& key, size_t index) {
    // Index 0 is the key itself, and an index at or past maxTokens is never read. Tokens 1 to 6
    // take their kind from values, and later ones, which only unbounded keys reach, take it from
    // rest; for example, the seventh value of a fixms line is N.
    if (index == 0 || index >= key.maxTokens) return Kind::Disregarded;
    return index <= 6 ? key.values[index - 1] : key.rest;
}

SetupNumber ReadSetupNumber(const std::string& token) {
    SetupNumber number{0, false, false, false};
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    const size_t digitsStart = i;
    int64_t value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        // Capping at INT32_MAX + 2 stops int64 overflow and still lands outside both limits after
        // negation: "-2147483649" clamps to INT32_MIN, while "-2147483648" is exact and not
        // clamped.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 2;  // saturates
    }
    // "+", "" and "x12" have no digit, so they give notANumber and 0; "12ms" gives 12 with
    // trailingText.
    number.notANumber = i == digitsStart;
    number.trailingText = !number.notANumber && i < token.size();
    if (negative) value = -value;
    if (value > INT32_MAX) {
        number.value = INT32_MAX;
        number.clamped = true;
    } else if (value < INT32_MIN) {
        number.value = INT32_MIN;
        number.clamped = true;
    } else {
        number.value = static_cast<int32_t>(value);
    }
    return number;
}

int32_t ParseSetupNumber(const std::string& token) { return ReadSetupNumber(token).value; }

// Going through uint32 keeps the two's-complement low bits of a negative number: -1 gives 255.
uint8_t LowByteOf(int32_t value) { return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu); }

int32_t SideOf(const std::string& token) {
    const char side = token[0];
    return side == 'L' ? 0 : side == 'R' ? 1 : -1;
}

bool ApplySetupLines(Presenter& presenter, const std::vector<TokenLine>& lines,
                     std::vector<SetupLineOutcome>* outcomes) {
    // There is one default entry per line, so entries match lines by index, empty lines included.
    if (outcomes != nullptr) outcomes->assign(lines.size(), SetupLineOutcome{});
    // The line each key took last, so that the lines whose value it replaced can name it.
    size_t lastApplied[std::size(kKeys)];
    // lastApplied is indexed by a key's position in kKeys; SIZE_MAX marks a key that no line
    // applied.
    std::fill(std::begin(lastApplied), std::end(lastApplied), SIZE_MAX);
    // Bottom to top: of two lines with the same key the upper one is applied last and wins.
    for (size_t index = lines.size(); index-- > 0;) {
        const TokenLine& line = lines[index];
        if (line.empty()) continue;
        const SetupKey* key = FindSetupKey(line[0]);
        if (outcomes != nullptr) (*outcomes)[index].key = key;
        // An unknown key or a wrong token count leaves the presenter untouched; the outcome keeps
        // its key, which may be null, with applied false.
        if (key == nullptr || !AcceptsTokenCount(*key, line.size())) continue;
        key->apply(presenter, line);
        if (outcomes == nullptr) continue;
        (*outcomes)[index].applied = true;
        // Because the loop runs upward, the last write here is the topmost accepted line of each
        // key.
        lastApplied[key - kKeys] = index;
    }
    // The line of a replacing key applied last holds the value; every other one of it was replaced.
    // Of a key with a setting per first value, the line nearest the top with that first value.
    std::map<std::pair<const SetupKey*, std::string>, size_t> topmost;
    for (size_t index = lines.size(); outcomes != nullptr && index-- > 0;) {
        const SetupLineOutcome& outcome = (*outcomes)[index];
        if (outcome.applied && outcome.key->byFirstValue) topmost[{outcome.key, lines[index][1]}] = index;
    }
    for (size_t index = 0; outcomes != nullptr && index < lines.size(); ++index) {
        SetupLineOutcome& outcome = (*outcomes)[index];
        // Appending keys never replace one another, and a line that was not applied has nothing to
        // replace.
        if (!outcome.applied || outcome.key->appends) continue;
        const size_t winner = outcome.key->byFirstValue ? topmost[{outcome.key, lines[index][1]}]
                                                        : lastApplied[outcome.key - kKeys];
        // The winning line keeps replacedBy SIZE_MAX.
        if (winner != index) outcome.replacedBy = winner;
    }
    // With setup.groups empty, stimulusRect is left as it was.
    if (presenter.setup.groups.empty()) return false;
    // Only clientRect's right and bottom are used, which treats its left and top as 0.
    const int64_t width = presenter.clientRect.right;
    const int64_t height = presenter.clientRect.bottom;
    const int64_t w = presenter.imageWidth;
    const int64_t h = presenter.imageHeight;
    // Signed division truncates toward zero, as the centring has always done.
    presenter.stimulusRect.left = Wrap(width - w) / 2;
    presenter.stimulusRect.top = Wrap(height - h) / 2;
    presenter.stimulusRect.right = Wrap(width + w) / 2;
    presenter.stimulusRect.bottom = Wrap(height + h) / 2;
    return true;
}

bool ApplySetup(Presenter& presenter) {
    std::vector<TokenLine> lines;
    ReadSetupFile(lines);  // a missing file reads as one without lines
    // The lines go into a fresh vector, so only this file's lines apply, and no outcomes are asked
    // for.
    return ApplySetupLines(presenter, lines);
}
