// UTF-8 checks, the Shift-JIS reading from the table of code page 932, and terminal widths.
#include "report/text_encoding.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace report {

namespace {

// The two lead ranges become consecutive rows: 0x81 to 0x9F give rows 0 to 30, and 0xE0 to 0xFC
// give rows 31 to 59.
int LeadIndex(unsigned char byte) {
    if (byte >= 0x81 && byte <= 0x9F) return byte - 0x81;
    if (byte >= 0xE0 && byte <= 0xFC) return byte - 0xE0 + 0x1F;
    return -1;
}

// 0x40 to 0x7E give 0 to 62 and 0x80 to 0xFC give 63 to 187. 0x7F is skipped, which makes 188
// columns.
int TrailIndex(unsigned char byte) {
    if (byte >= 0x40 && byte <= 0x7E) return byte - 0x40;
    if (byte >= 0x80 && byte <= 0xFC) return byte - 0x80 + 0x3F;
    return -1;
}

constexpr size_t kTrailCount = 188;
// Marks an empty cell, so a cell that decodes to U+FFFD reads as no character.
constexpr char32_t kNoCharacter = 0xFFFD;

// Decodes one UTF-8 sequence at bytes[i]; 0 for a malformed one (overlong, surrogate, beyond U+10FFFF).
size_t Utf8Length(std::string_view bytes, size_t i, char32_t* point) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    size_t length;
    char32_t value;
    // Lead bytes 0x80 to 0xC1 and 0xF5 and above are refused at once. The first are continuation
    // bytes or sure overlongs, and the second would go beyond U+10FFFF.
    if (byte < 0x80) {
        *point = byte;
        return 1;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2, value = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3, value = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4, value = byte & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed.
    if (i + length > bytes.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // The least value each length may hold. E0 80 80 decodes to 0, which is below 0x800, so it is
    // refused as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *point = value;
    return length;
}

void AppendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// The table's rows decoded once into code points (the source keeps them readable as text).
using Table = std::array<std::array<char16_t, kTrailCount>, kShiftJisLeadCount>;
// Filled once under call_once, even when several threads ask at the same time. Each row's text
// gives one cell per code point. An undecodable byte leaves U+FFFD and moves on by one byte, and a
// row shorter than 188 leaves its remaining cells empty.
const Table& DoubleByteTable() {
    static Table table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t lead = 0; lead < kShiftJisLeadCount; ++lead) {
            const std::string_view row(kShiftJisRows[lead]);
            size_t at = 0;
            for (size_t trail = 0; trail < kTrailCount; ++trail) {
                char32_t point = kNoCharacter;
                const size_t length = at < row.size() ? Utf8Length(row, at, &point) : 0;
                at += length == 0 ? 1 : length;
                table[lead][trail] = static_cast<char16_t>(point);
            }
        }
    });
    return table;
}

// The character of a Shift-JIS sequence at bytes[i] and its length; 0 when there is none.
size_t ShiftJisAt(std::string_view bytes, size_t i, char32_t* point) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Single bytes 0x00 to 0x7F are read as themselves.
    if (byte < 0x80) {
        *point = byte;
        return 1;
    }
    if (byte >= 0xA1 && byte <= 0xDF) {  // half-width katakana
        *point = 0xFF61 + (byte - 0xA1);
        return 1;
    }
    const int lead = LeadIndex(byte);
    // A lead byte at the very end has no trail byte and reads as nothing.
    if (lead < 0 || i + 1 >= bytes.size()) return 0;
    const int trail = TrailIndex(static_cast<unsigned char>(bytes[i + 1]));
    if (trail < 0) return 0;
    const char16_t value = DoubleByteTable()[lead][trail];
    if (value == kNoCharacter) return 0;
    *point = value;
    return 2;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    const char* digits = "0123456789ABCDEF";
    out += "\\x";
    // Upper-case hex, so the byte 0x8A becomes \x8A.
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
}

// Walks the bytes with `decode`: without `out`, false at the first sequence it cannot read; with
// it, the characters in UTF-8 and each byte it cannot read as \xNN.
using Decoder = size_t (*)(std::string_view bytes, size_t i, char32_t* point);
// An unreadable byte is escaped alone, and reading starts again at the next byte.
bool Decode(std::string_view bytes, Decoder decode, std::string* out) {
    char32_t point;
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = decode(bytes, i, &point);
        if (length == 0 && out == nullptr) return false;
        if (length == 0) {
            AppendEscaped(*out, static_cast<unsigned char>(bytes[i++]));
            continue;
        }
        if (out != nullptr) AppendUtf8(*out, point);
        i += length;
    }
    return true;
}

bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) { return Decode(bytes, Utf8Length, nullptr); }

bool IsValidShiftJis(std::string_view bytes) { return Decode(bytes, ShiftJisAt, nullptr); }

std::string ShiftJisToUtf8(std::string_view bytes) {
    std::string out;
    Decode(bytes, ShiftJisAt, &out);
    return out;
}

// Pure ASCII is valid as both, so it is read as UTF-8. Shift-JIS is chosen only when UTF-8 fails
// for the file as a whole.
TextEncoding ChooseEncoding(bool allUtf8, bool allShiftJis) {
    return !allUtf8 && allShiftJis ? TextEncoding::ShiftJis : TextEncoding::Utf8;
}

// Tries in order: Shift-JIS when it is chosen and valid, then UTF-8, then Shift-JIS anyway, and
// last UTF-8 with each unreadable byte escaped.
std::string ToDisplay(std::string_view bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::ShiftJis && IsValidShiftJis(bytes)) return ShiftJisToUtf8(bytes);
    if (IsValidUtf8(bytes)) return std::string(bytes);
    if (IsValidShiftJis(bytes)) return ShiftJisToUtf8(bytes);
    std::string out;
    Decode(bytes, Utf8Length, &out);
    return out;
}

// A byte that cannot be decoded counts as one column.
size_t DisplayWidth(std::string_view utf8) {
    size_t width = 0;
    char32_t point;
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = Utf8Length(utf8, i, &point);
        width += length != 0 && IsWide(point) ? 2 : 1;
        i += length == 0 ? 1 : length;
    }
    return width;
}

// One column is kept for the ellipsis. Width 5 turns "abcdefg" into "abcd…". A wide character that
// would not fit is dropped whole, and the text is cut only between sequences.
std::string Shorten(std::string_view utf8, size_t width) {
    if (DisplayWidth(utf8) <= width) return std::string(utf8);
    size_t used = 0, i = 0;
    char32_t point;
    while (i < utf8.size()) {
        const size_t length = Utf8Length(utf8, i, &point);
        const size_t columns = length != 0 && IsWide(point) ? 2 : 1;
        if (used + columns + 1 > width) break;
        used += columns;
        i += length == 0 ? 1 : length;
    }
    return std::string(utf8.substr(0, i)) + "\xE2\x80\xA6";
}

}  // namespace report
