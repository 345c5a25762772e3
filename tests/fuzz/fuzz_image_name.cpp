// Fuzz target: image-name patterns and numbers, checked against the C library's own snprintf.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stimuli/image_name.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& pattern, int32_t number) {
    std::fprintf(stderr, "fuzz_image_name: %s (number %d, pattern of %zu bytes:", what, number, pattern.size());
    for (const char c : pattern) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, ")\n");
    std::abort();
}

// The one integer conversion a pattern may hold, as read independently of the formatter.
struct Conversion {
    bool present = false;
    bool alternate = false;   // the '#' flag
    size_t flagsBegin = 0;    // where the flags stand in the pattern
    size_t flagsEnd = 0;
    int64_t width = 0;        // saturated
    int64_t precision = 0;    // saturated
    std::string length;       // "", "hh", "h", "l", "ll", "j", "z" or "t"
    char letter = 0;          // d i u o x X
};

int64_t ReadDigits(const std::string& s, size_t& i) {
    int64_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = std::min<int64_t>(value * 10 + (s[i] - '0'), 1'000'000);
        ++i;
    }
    return value;
}

// Whether the pattern is one the formatter must accept (literal text, "%%" and at most one
// %[flags][width][.precision][length](d|i|u|o|x|X)), reading the conversion into `conv`.
bool IsAcceptedPattern(const std::string& s, Conversion& conv) {
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\0') return false;
        if (s[i++] != '%') continue;
        if (i < s.size() && s[i] == '%') {
            ++i;
            continue;
        }
        if (conv.present) return false;
        conv.present = true;
        conv.flagsBegin = i;
        while (i < s.size() && std::strchr("-+ #0", s[i]) != nullptr && s[i] != '\0') conv.alternate |= s[i++] == '#';
        conv.flagsEnd = i;
        conv.width = ReadDigits(s, i);
        if (i < s.size() && s[i] == '.') conv.precision = ReadDigits(s, ++i);
        for (const char* length : {"hh", "h", "ll", "l", "j", "z", "t"}) {
            if (s.compare(i, std::strlen(length), length) == 0) {
                conv.length = length;
                i += conv.length.size();
                break;
            }
        }
        if (i >= s.size() || std::strchr("diuoxX", s[i]) == nullptr || s[i] == '\0') return false;
        conv.letter = s[i++];
    }
    return true;
}

// snprintf of the whole pattern, the number passed as the type its length letters name: what
// the formatter must produce, or -1 when that is longer than a name may be.
int Reference(const std::string& pattern, const Conversion& conv, int32_t number, char* out, size_t size) {
    const bool isSigned = conv.letter == 'd' || conv.letter == 'i';
    const auto raw = static_cast<unsigned int>(number);
    const char* format = pattern.c_str();
    if (!conv.present) return std::snprintf(out, size, format, 0);
    const std::string& l = conv.length;
    if (l == "l") return isSigned ? std::snprintf(out, size, format, long{number}) : std::snprintf(out, size, format, static_cast<unsigned long>(raw));
    if (l == "ll") return isSigned ? std::snprintf(out, size, format, static_cast<long long>(number)) : std::snprintf(out, size, format, static_cast<unsigned long long>(raw));
    if (l == "j") return isSigned ? std::snprintf(out, size, format, static_cast<intmax_t>(number)) : std::snprintf(out, size, format, static_cast<uintmax_t>(raw));
    if (l == "z") return isSigned ? std::snprintf(out, size, format, static_cast<ptrdiff_t>(number)) : std::snprintf(out, size, format, static_cast<size_t>(raw));
    if (l == "t") return isSigned ? std::snprintf(out, size, format, static_cast<ptrdiff_t>(number)) : std::snprintf(out, size, format, static_cast<size_t>(raw));
    // No letter, h and hh: the argument is an int (or unsigned int) that snprintf narrows itself.
    return isSigned ? std::snprintf(out, size, format, number) : std::snprintf(out, size, format, raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int32_t number;
    std::memcpy(&number, data, sizeof number);
    const std::string pattern(reinterpret_cast<const char*>(data) + 4, size - 4);

    std::string name = "untouched";
    const bool formatted = FormatImageName(pattern, number, &name);
    if (formatted) {
        if (name.size() > kMaxImageNameBytes) Fail("name longer than allowed", pattern, number);
        if (name.find('\0') != std::string::npos) Fail("NUL byte in the name", pattern, number);
    } else if (name != "untouched") {
        Fail("a refused pattern changed the name", pattern, number);
    }

    Conversion conv;
    if (!IsAcceptedPattern(pattern, conv)) {
        if (formatted) Fail("a pattern outside the accepted forms was formatted", pattern, number);
        return 0;
    }
    // A field wider than a name cannot make one; such counts are not worth handing to snprintf.
    if (conv.width > static_cast<int64_t>(kMaxImageNameBytes) ||
        conv.precision > static_cast<int64_t>(kMaxImageNameBytes)) {
        if (formatted) Fail("a field wider than a name was formatted", pattern, number);
        return 0;
    }
    // '#' with d, i or u is undefined in C; having no alternate form there, it must change nothing.
    std::string reference = pattern;
    if (conv.alternate && (conv.letter == 'd' || conv.letter == 'i' || conv.letter == 'u')) {
        std::string flags = reference.substr(conv.flagsBegin, conv.flagsEnd - conv.flagsBegin);
        std::erase(flags, '#');
        reference.replace(conv.flagsBegin, conv.flagsEnd - conv.flagsBegin, flags);
    }

    // Room for the literal text plus the widest conversion allowed: snprintf never truncates here.
    std::vector<char> expected(pattern.size() + 2 * kMaxImageNameBytes + 64);
    const int written = Reference(reference, conv, number, expected.data(), expected.size());
    const bool fits = written >= 0 && static_cast<size_t>(written) <= kMaxImageNameBytes;
    if (fits != formatted) Fail(fits ? "a pattern that fits was refused" : "a name over the limit was made", pattern, number);
    if (fits && name != std::string(expected.data(), static_cast<size_t>(written))) Fail("name differs from snprintf", pattern, number);
    return 0;
}
