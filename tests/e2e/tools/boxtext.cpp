// Test tool: prints the caption and the text of every visible message box, one per line, as UTF-8
// (a text's own line ends as the two characters \n).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// The box's message is its one static control with text (the icon's static has none).
BOOL CALLBACK FindText(HWND child, LPARAM found) {
    wchar_t kind[32] = L"";
    GetClassNameW(child, kind, 32);
    if (_wcsicmp(kind, L"Static") != 0) return TRUE;
    wchar_t text[4096] = L"";
    GetWindowTextW(child, text, 4096);
    auto* best = reinterpret_cast<std::wstring*>(found);
    if (std::wcslen(text) > best->size()) *best = text;
    return TRUE;
}

BOOL CALLBACK VisitTopLevel(HWND window, LPARAM) {
    wchar_t kind[32] = L"";
    GetClassNameW(window, kind, 32);
    if (std::wcscmp(kind, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    wchar_t caption[512] = L"";
    GetWindowTextW(window, caption, 512);
    std::wstring text;
    EnumChildWindows(window, FindText, reinterpret_cast<LPARAM>(&text));
    // A text of several lines stays on one: its line ends as the two characters \n.
    std::string shown = Utf8(text.c_str());
    for (size_t at = shown.find_first_of("\r\n"); at != std::string::npos; at = shown.find_first_of("\r\n", at)) {
        const size_t end = shown.compare(at, 2, "\r\n") == 0 ? at + 2 : at + 1;
        shown.replace(at, end - at, "\\n");
        at += 2;
    }
    const std::string line = Utf8(caption) + "\t" + shown + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return TRUE;
}

}  // namespace

int main() {
    EnumWindows(VisitTopLevel, 0);
    return 0;
}
