// Interprets the keys of setup.txt into the Presenter's experiment description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/records.h"
#include "setup/setup_reader.h"

// What a value token of a setup line is read as.
enum class SetupValueKind {
    Text,         // taken byte for byte
    Number,       // a signed 32-bit number (ReadSetupNumber)
    Byte,         // a number of which the field keeps the low 8 bits
    Side,         // its first byte: L 0, R 1, anything else -1
    Disregarded,  // read by nothing
};

inline constexpr size_t kAnyTokenCount = SIZE_MAX;

// One key of setup.txt: its exact spelling, the token counts it accepts, what its values are
// read as and how an accepted line applies them.
struct SetupKey {
    const char* name;
    size_t minTokens;  // the key included
    size_t maxTokens;  // the key included; kAnyTokenCount: no upper limit
    bool appends;      // every accepted line adds; otherwise the accepted line nearest the top wins
    SetupValueKind values[6];  // tokens 1 to 6
    SetupValueKind rest;       // every token after token 6
    void (*apply)(Presenter& presenter, const TokenLine& line);
    // For a key that does not append: each first value is a setting of its own (markerCode title,
    // markerCode blank), so only lines with the same first value replace each other.
    bool byFirstValue = false;
};

// The keys of setup.txt.
std::span<const SetupKey> SetupKeys();
// The key that `token` spells exactly (same bytes, same case), or null.
const SetupKey* FindSetupKey(const std::string& token);
bool AcceptsTokenCount(const SetupKey& key, size_t tokens);
// What token `index` (1 is the first value) of a line of `key` is read as.
SetupValueKind SetupValueKindAt(const SetupKey& key, size_t index);

// What became of one line of the setup in ApplySetupLines.
struct SetupLineOutcome {
    const SetupKey* key = nullptr;  // the key token 0 spells, or null (also for a line without tokens)
    bool applied = false;           // the key accepted the line's token count and applied it
    size_t replacedBy = SIZE_MAX;   // for a replacing key that another line overrode (by first value where the
                                    // key has one setting per first value): the line whose value won
};

// Reads setup.txt and applies it; true when at least one imageGroup line was accepted, and
// then stimulusRect is centred in clientRect.
bool ApplySetup(Presenter& presenter);

// The same over lines already read (bottom line applied first). When asked, `outcomes` gets
// one entry per line.
bool ApplySetupLines(Presenter& presenter, const std::vector<TokenLine>& lines,
                     std::vector<SetupLineOutcome>* outcomes = nullptr);

// A number value as the setup reads it, with what the reading had to make of the token.
struct SetupNumber {
    int32_t value;
    bool notANumber;    // no digit after the optional sign: 0
    bool trailingText;  // digits followed by other bytes, which are disregarded
    bool clamped;       // beyond the signed 32-bit range: the nearest limit
};
SetupNumber ReadSetupNumber(const std::string& token);

// Optional sign and decimal digits up to the first non-digit, saturated to 32 bits; else 0.
int32_t ParseSetupNumber(const std::string& token);
// The low 8 bits, which is what an 8-bit field keeps of a number.
uint8_t LowByteOf(int32_t value);
// The side of an imageGroup line's side token: 0 for L, 1 for R, -1 for any other first byte.
int32_t SideOf(const std::string& token);
