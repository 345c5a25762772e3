// UTF-16 for the wide API: one conversion for the backend's boxes and the console.
#include "platform/win32/wide_text.h"

namespace plat::win32 {

std::wstring Widen(const std::string& text, UINT codePage, DWORD flags) {
    if (text.empty()) return std::wstring();
    const int units = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

}  // namespace plat::win32
