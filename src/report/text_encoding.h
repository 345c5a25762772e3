// Texts of a run (label, conditions) as UTF-8 for the page and the console: the bytes pass
// through when they are UTF-8 and are read as Shift-JIS (code page 932) when they are that.
// The report reads Shift-JIS with its own table rather than through the system: Windows converts
// from its ANSI code page, which is not 932 on most machines outside Japan, and a Linux converter
// (iconv) would map a few characters differently from Windows; with one table both programs show
// the same page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace report {

inline constexpr size_t kShiftJisLeadCount = 60;  // 0x81-0x9F and 0xE0-0xFC
extern const char* const kShiftJisRows[kShiftJisLeadCount];

bool IsValidUtf8(std::string_view bytes);
// Every byte ASCII, a half-width katakana (0xA1-0xDF) or a lead and trail byte pair that code
// page 932 gives a character.
bool IsValidShiftJis(std::string_view bytes);
// The Shift-JIS bytes in UTF-8; call only on IsValidShiftJis text.
std::string ShiftJisToUtf8(std::string_view bytes);

// How the texts of one run are read: decided once for all of them, so that one condition never
// reads differently from another.
enum class TextEncoding { Utf8, ShiftJis };
// Shift-JIS when some text is not UTF-8 but every text is Shift-JIS; UTF-8 otherwise.
TextEncoding ChooseEncoding(bool allUtf8, bool allShiftJis);

// A text as UTF-8 under `encoding`; a text that is neither shows its odd bytes as \xNN.
std::string ToDisplay(std::string_view bytes, TextEncoding encoding);

// Columns a text takes in a terminal: two for wide (East Asian) characters.
size_t DisplayWidth(std::string_view utf8);
// The text cut to at most `width` columns, with "…" where it was cut; never inside a character.
std::string Shorten(std::string_view utf8, size_t width);

}  // namespace report
