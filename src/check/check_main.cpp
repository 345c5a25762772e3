// Entry of rtpresenter-check, a console program: rtpresenter-check [FOLDER | FILE].
#include <string>

#include "check/setup_check.h"
#include "platform/console.h"

namespace {

constexpr const char* kUsage =
    "usage: rtpresenter-check [FOLDER | FILE]\n"
    "Checks the setup.txt in FOLDER (or the named FILE; without an argument, the setup.txt in the\n"
    "working directory) the way rtpresenter reads it, and loads every image it names.\n"
    "Exit code: 0 ready, 1 the program would show an error message, 2 the setup could not be read.\n";

}  // namespace

int main(int argc, char** argv) {
    plat::StartConsole();
    std::string argument;
    std::string extra;
    const bool named = plat::CommandLineArgument(argc, argv, 1, &argument);
    int code = kCheckCannotRun;
    if (plat::CommandLineArgument(argc, argv, 2, &extra)) {
        plat::WriteConsoleText("rtpresenter-check: one folder or file at a time\n" + std::string(kUsage));
    } else if (named && (argument == "--help" || argument == "-h" || argument == "/?")) {
        plat::WriteConsoleText(kUsage);
        code = kCheckReady;
    } else {
        std::string report;
        code = CheckSetup(plat::EnterSetupFolder(named ? &argument : nullptr), &report);
        plat::WriteConsoleText(report);
    }
    plat::FinishConsole();
    return code;
}
