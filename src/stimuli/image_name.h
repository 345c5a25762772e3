// Turns an image group's file-name pattern and an image number into a file name, safely.
#pragma once

#include <cstdint>
#include <string>

inline constexpr size_t kMaxImageNameBytes = 255;

// The rule a refused pattern breaks.
enum class ImageNameRule {
    None,
    NulByte,                 // the pattern holds a NUL byte
    OneConversion,           // a second conversion (only one number goes into a name)
    Unfinished,              // a '%' without a conversion letter after it
    NotAnIntegerConversion,  // a conversion other than d i u o x X (%s, %f, %*d, %n ...)
    WidthTooLarge,           // a width or precision above kMaxImageNameBytes
    NameTooLong,             // the name would be longer than kMaxImageNameBytes
};

// The pattern may hold literal text, "%%" and at most one integer conversion
// (flags, width, precision, length letters, then d i u o x X). False for any other pattern
// or a name longer than kMaxImageNameBytes; then `broken`, when given, tells which rule.
bool FormatImageName(const std::string& pattern, int32_t number, std::string* name,
                     ImageNameRule* broken = nullptr);
