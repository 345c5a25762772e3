// The report's wording.
#include "check/report_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace setup_check {

namespace {

// Length of the UTF-8 sequence that starts at `at`, or 0 when it is not a valid one.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A lead byte from 0xC2 to 0xDF starts a 2-byte sequence, 0xE0 to 0xEF a 3-byte one, and 0xF0
    // to 0xF4 a 4-byte one; any other byte gives 0. So a stray continuation byte (0x80 to 0xBF),
    // the lead bytes 0xC0 and 0xC1, and bytes above 0xF4 are all escaped by Shown.
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // A sequence cut short by the end of the text counts as invalid, so reading never runs past
    // the string.
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        // Every byte after the lead must have the form 10xxxxxx; any other byte rejects the whole
        // sequence.
        if (next < 0x80 || next > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string Num(int64_t value) { return std::to_string(value); }

std::string Plural(int64_t count, const char* one, const char* many) {
    // Only a count of exactly 1 takes the singular: Plural(1, "trial", "trials") gives "1 trial",
    // while 0 gives "0 trials" and so does -1.
    return Num(count) + " " + (count == 1 ? one : many);
}

std::string Shown(const std::string& bytes) {
    // The bytes are first converted from the system's text encoding, so the checks below judge the
    // converted UTF-8 and not the raw setup bytes.
    const std::string text = plat::SystemTextToUtf8(bytes);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(text[i++]);
            continue;
        }
        // Bytes below 0x20 and 0x7F never reach the sequence check, so every control byte is
        // escaped.
        const size_t length = byte >= 0x80 ? Utf8SequenceAt(text, i) : 0;
        if (length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        char escaped[8];
        // For example, a tab byte 0x09 becomes the four characters \x09; the 8-byte buffer holds
        // those four and the terminating NUL.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
        ++i;
    }
    return out;
}

std::string Quoted(const std::string& bytes) {
    std::string out(1, '"');
    out.append(Shown(bytes));
    out.push_back('"');
    return out;
}

std::string Joined(const TokenLine& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.append(Shown(line[i]));
    }
    return out;
}

void AppendWord(std::string& list, const std::string& word) {
    if (!list.empty()) list += ' ';
    list += word;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    // Lower folds only A to Z, so bytes outside ASCII must match exactly; strings of different
    // lengths never match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Message(const char* text, const char* caption) {
    return std::string(text) + " (caption \"" + caption + "\")";
}

std::string Duration(int64_t ms) {
    // Rounds to the nearest second: 1499 ms gives "1 s" and 1500 ms gives "2 s". 59500 ms rounds
    // to 60 s, which gives "1 min 0 s". From one hour on the seconds are dropped: 3725000 ms is
    // 3725 s, which gives "1 h 2 min".
    const int64_t seconds = (ms + 500) / 1000;
    if (seconds < 60) return Num(seconds) + " s";
    if (seconds < 3600) return Num(seconds / 60) + " min " + Num(seconds % 60) + " s";
    return Num(seconds / 3600) + " h " + Num(seconds / 60 % 60) + " min";
}

const char* RuleText(ImageNameRule rule) {
    switch (rule) {
        case ImageNameRule::NulByte: return "it holds a NUL byte";
        case ImageNameRule::OneConversion: return "it has more than one conversion; only one number goes into a name";
        case ImageNameRule::Unfinished: return "a % is not followed by a conversion letter (write %% for a percent sign)";
        case ImageNameRule::NotAnIntegerConversion:
            return "only integer conversions (d i u o x X, with flags, width, precision and length letters) are allowed";
        case ImageNameRule::WidthTooLarge: return "a width or precision is above 255";
        case ImageNameRule::NameTooLong: return "the file name would be longer than 255 bytes";
        case ImageNameRule::None: break;
    }
    // None, and any value outside the enum, give an empty text.
    return "";
}

}  // namespace setup_check
