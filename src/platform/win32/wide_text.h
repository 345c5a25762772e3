// Texts between the program's bytes (UTF-8, or the ANSI code page) and the wide (UTF-16) API,
// for the Windows backend, console and files.
#pragma once

#include <windows.h>

#include <string>

namespace plat::win32 {

// `text` in `codePage` as UTF-16; empty when it is empty or cannot be converted (with
// MB_ERR_INVALID_CHARS among `flags`, when it holds a byte sequence the code page does not).
std::wstring Widen(const std::string& text, UINT codePage, DWORD flags = 0);
// `wide` in `codePage`; *lossy, when asked, tells whether a character had no equivalent there
// (or the conversion failed; the text is empty then).
std::string Narrow(const std::wstring& wide, UINT codePage, bool* lossy = nullptr);

}  // namespace plat::win32
