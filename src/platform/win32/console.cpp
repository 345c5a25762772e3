// The setup check's console on Windows: UTF-16 output to a console, a window that waits for a
// key when it is the program's own, and folders and names from the wide command line.
//
// Supported:
//  [X] Japanese texts in any ANSI code page: a console gets UTF-16; redirected output gets UTF-8.
//  [X] Started by double-click or by dropping setup.txt on it: the window stays until a key.
//  [X] Arguments from the wide command line, so names outside the ANSI code page are reported.
// Not supported:
//  [ ] A setup file whose name the ANSI code page cannot hold: reported unreadable, as the
//      program (which opens names in that code page) could not read it either.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "platform/console.h"
#include "platform/win32/wide_text.h"

namespace plat {

namespace {

using win32::Narrow;
using win32::Widen;

// Process-wide, as the console is: whether it is the program's own (and so waits for a key).
bool g_ownConsole = false;

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::string WorkingDirectory() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, path);
    if (length == 0 || length >= MAX_PATH * 4) return ".";
    return Narrow(std::wstring(path, length), CP_UTF8);
}

}  // namespace

void StartConsole() {
    // A console that lists only this process was made for it: Explorer started the program.
    DWORD processes[2];
    g_ownConsole = GetConsoleProcessList(processes, 2) == 1 && IsConsole(GetStdHandle(STD_INPUT_HANDLE)) &&
                   IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

void WriteConsoleText(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsConsole(out)) {
        const std::wstring wide = Widen(text, CP_UTF8);
        DWORD written = 0;
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Redirected to a file or a pipe: UTF-8 bytes, as they are.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void FinishConsole() {
    if (!g_ownConsole) return;
    WriteConsoleText("\nPress any key to close this window.\n");
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

bool CommandLineArgument(int, char**, int index, std::string* out) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return false;
    const bool present = index >= 1 && index < count;
    if (present) *out = Narrow(arguments[index], CP_UTF8);
    LocalFree(arguments);
    return present;
}

SetupPlace EnterSetupFolder(const std::string* argument) {
    SetupPlace place{SetupPlace::Kind::Entered, std::string(), "setup.txt", false, true};
    if (argument != nullptr) {
        const std::wstring path = Widen(*argument, CP_UTF8);
        const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            place.kind = SetupPlace::Kind::Missing;
            place.folder = *argument;
            return place;
        }
        std::wstring folder = path;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            const size_t slash = path.find_last_of(L"\\/:");
            std::wstring leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
            folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
            place.explicitFile = true;
            place.programsName = _wcsicmp(leaf.c_str(), L"setup.txt") == 0;
            // The C library opens names in the ANSI code page; one it cannot hold stays unreadable.
            bool lossy = false;
            place.fileName = Narrow(leaf, CP_ACP, &lossy);
            if (lossy) place.fileName.clear();
        }
        if (!SetCurrentDirectoryW(folder.c_str())) {
            place.kind = SetupPlace::Kind::NotEntered;
            place.folder = Narrow(folder, CP_UTF8);
            return place;
        }
    }
    place.folder = WorkingDirectory();
    return place;
}

std::string SystemTextToUtf8(const std::string& bytes) {
    const std::wstring wide = Widen(bytes, CP_ACP, MB_ERR_INVALID_CHARS);
    if (wide.empty()) return bytes;
    return Narrow(wide, CP_UTF8);
}

}  // namespace plat
