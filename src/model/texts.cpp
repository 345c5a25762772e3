// The message texts that are put together from parts.
#include "model/texts.h"

namespace text {

namespace {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF).
bool IsUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        uint32_t low = 0;
        // A byte below 0x80 is a whole character, so it needs no further checks.
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Leads 0xC0 and 0xC1 fall to the final branch, because they could only start overlong
        // two-byte forms. The same branch takes stray continuation bytes (0x80–0xBF) and leads
        // 0xF5–0xFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            low = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = 0x10000;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        uint32_t code = lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below the three-byte minimum of 0x800, so it is rejected as
        // overlong. ED A0 80 decodes to 0xD800, a surrogate.
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string ImageNamed(const std::string& name) {
    std::string shown = name;
    // The check covers the whole name, so one bad byte turns every byte from 0x80 up into '?',
    // valid characters included: "a\xFFb" becomes "a?b".
    if (!IsUtf8(shown)) {
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
    }
    return std::string(kMemoryImage) + "「" + shown + "」";
}

}  // namespace text
