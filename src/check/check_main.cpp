// Entry of rtpresenter-check, a console program: rtpresenter-check [FOLDER | FILE | JOURNAL].
#include <string>

#include "check/setup_check.h"
#include "results/journal.h"
#include "platform/console.h"

namespace {

// The usage text, printed for a help argument and after the complaint about a second argument; the
// exit codes it lists are the values main returns.
constexpr const char* kUsage =
    "usage: rtpresenter-check [FOLDER | FILE | JOURNAL]\n"
    "Checks the setup.txt in FOLDER (or the named FILE; without an argument, the setup.txt in the\n"
    "working directory) the way rtpresenter reads it, and loads every image it names.\n"
    "Exit code: 0 ready, 1 the program would show an error message, 2 the setup could not be read.\n"
    "A JOURNAL (rtpresenter-journal-<date>_<time>.txt, left by a run that did not end) is turned into\n"
    "a result file beside it, result<date>_<time>_incomplete.csv; exit code 0 written, 1 not, 2 no journal.\n";

}  // namespace

int main(int argc, char** argv) {
    plat::StartConsole();
    std::string argument;
    std::string extra;
    // named is true only when a first argument exists; without it EnterSetupFolder gets a null
    // pointer and chooses the folder itself.
    const bool named = plat::CommandLineArgument(argc, argv, 1, &argument);
    // The value left by the two-argument branch, which prints usage and does not check anything.
    int code = kCheckCannotRun;
    if (plat::CommandLineArgument(argc, argv, 2, &extra)) {
        plat::WriteConsoleText("rtpresenter-check: one folder or file at a time\n" + std::string(kUsage));
    } else if (named && (argument == "--help" || argument == "-h" || argument == "/?")) {
        plat::WriteConsoleText(kUsage);
        code = kCheckReady;
    } else {
        std::string report;
        const plat::SetupPlace place = plat::EnterSetupFolder(named ? &argument : nullptr);
        // A journal is recovered only when the argument named a file that was entered and whose
        // name IsJournalName accepts; a folder argument, or none, always leads to CheckSetup, even
        // if the folder holds journals.
        const bool journal = place.kind == plat::SetupPlace::Kind::Entered && place.explicitFile && IsJournalName(place.fileName);
        // Both paths fill report and return the exit code, which is printed after either one
        // finishes.
        code = journal ? RecoverJournalHere(place, &report) : CheckSetup(place, &report);
        plat::WriteConsoleText(report);
    }
    // Reached on every path, so the console is finished before any exit code is returned.
    plat::FinishConsole();
    return code;
}
