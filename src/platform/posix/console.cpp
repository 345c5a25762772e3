// The setup check's console on POSIX systems: plain UTF-8 output, folders by chdir.
//
// Supported:
//  [X] Output to a terminal, a pipe or a file, as UTF-8.
//  [X] A folder or a file as the argument, relative or absolute.
// Not supported:
//  [ ] Waiting for a key at the end (a terminal stays open by itself).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace plat {

namespace {

std::string WorkingDirectory() {
    std::string path(4096, '\0');
    if (getcwd(path.data(), path.size()) == nullptr) return ".";
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

}  // namespace

void StartConsole() {}

void WriteConsoleText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A terminal window outlives the program; nothing to wait for.
void FinishConsole() {}

bool CommandLineArgument(int argc, char** argv, int index, std::string* out) {
    if (index < 1 || index >= argc || argv[index] == nullptr) return false;
    *out = argv[index];
    return true;
}

SetupPlace EnterSetupFolder(const std::string* argument) {
    SetupPlace place{SetupPlace::Kind::Entered, std::string(), "setup.txt", false, true};
    if (argument != nullptr) {
        struct stat info {};
        if (stat(argument->c_str(), &info) != 0) {
            place.kind = SetupPlace::Kind::Missing;
            place.folder = *argument;
            return place;
        }
        std::string folder = *argument;
        if (!S_ISDIR(info.st_mode)) {
            const size_t slash = argument->rfind('/');
            folder = slash == std::string::npos ? "." : slash == 0 ? "/" : argument->substr(0, slash);
            place.fileName = slash == std::string::npos ? *argument : argument->substr(slash + 1);
            place.explicitFile = true;
            place.programsName = place.fileName == "setup.txt";
        }
        if (chdir(folder.c_str()) != 0) {
            place.kind = SetupPlace::Kind::NotEntered;
            place.folder = folder;
            return place;
        }
    }
    place.folder = WorkingDirectory();
    return place;
}

std::string SystemTextToUtf8(const std::string& bytes) { return bytes; }

}  // namespace plat
