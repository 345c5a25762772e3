// UTF-16 for the wide API and back: one conversion for the backend's boxes, the console and the files.
#include "platform/win32/wide_text.h"

namespace plat::win32 {

// Uses the API's two-call pattern: the first call, with no buffer, returns the length in UTF-16
// units, and the second fills a string of exactly that length. Empty input returns early, so a
// zero-length call is never made.
std::wstring Widen(const std::string& text, UINT codePage, DWORD flags) {
    if (text.empty()) return std::wstring();
    const int units = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A result of 0 is the API's failure, for example MB_ERR_INVALID_CHARS meeting an invalid
    // sequence, and it comes back empty, just like empty input.
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

std::string Narrow(const std::wstring& wide, UINT codePage, bool* lossy) {
    if (lossy != nullptr) *lossy = false;
    if (wide.empty()) return std::string();
    BOOL usedDefault = FALSE;
    // For CP_UTF8 the used-default pointer must be null or the call fails, so for UTF-8 `lossy`
    // can only report a failed conversion.
    BOOL* check = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int size = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, check);
    if (size <= 0) {
        if (lossy != nullptr) *lossy = true;
        return std::string();
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, check);
    if (lossy != nullptr) *lossy = usedDefault != FALSE;
    return out;
}

}  // namespace plat::win32
