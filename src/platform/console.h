// What the console programs beside rtpresenter (the setup check) need of the system: a console
// for UTF-8 text, their arguments, the folder they work in, and system texts in UTF-8. The
// per-OS folders implement it (posix/console.cpp, win32/console.cpp); rtpresenter uses none of it.
#pragma once

#include <string>

namespace plat {

// Readies standard output for UTF-8 text, and notes whether the console window belongs to this
// process alone (started by a double-click, or by a file dropped on the program).
void StartConsole();
// Writes UTF-8 text to standard output; a console shows it correctly whatever its code page.
void WriteConsoleText(const std::string& text);
// When the console window belongs to this process alone, asks for a key and waits for it, so
// that the window stays open until the text was read. Returns at once otherwise.
void FinishConsole();

// Command-line argument `index` (1 is the first) as UTF-8; false when there is none.
bool CommandLineArgument(int argc, char** argv, int index, std::string* out);

// Where the setup to check is, once EnterSetupFolder has made its folder the working directory.
struct SetupPlace {
    enum class Kind { Entered, Missing, NotEntered } kind;
    std::string folder;    // the working directory now, UTF-8
    std::string fileName;  // the setup file in it, in the form the C library opens names in
    bool explicitFile;     // a file, not a folder, was named
    bool programsName;     // the system finds this file under the name "setup.txt"
};
// `argument` (UTF-8) names a folder or a file in one; null means the working directory.
SetupPlace EnterSetupFolder(const std::string* argument);

// A text from setup.txt (a path, a condition) as the system reads such bytes, in UTF-8: from
// the ANSI code page on Windows; unchanged where names are bytes.
std::string SystemTextToUtf8(const std::string& bytes);

}  // namespace plat
