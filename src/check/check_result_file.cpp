// The check's fourth part: the result file, the texts that add columns to it, and whether the
// folder takes a new file.
#include <cstdio>
#include <string>

#include "check/check.h"
#include "model/texts.h"
#include "platform/platform.h"

namespace setup_check {

bool Check::ReportResultFile() {
    Heading("The result file");
    const Setup& setup = presenter.setup;
    Say("written into " + place.folder + " as " + (setup.askParticipant == 1 ? "result_<id>_<date>_<time>.csv" : "result<date>_<time>.csv") +
        ", first line \"num," + Shown(setup.label) + ",ans(L:0 R:1),rt\"");
    if (setup.label.find(',') != std::string::npos) {
        ++warnings;
        Say("COMMA: label " + Quoted(setup.label) + " holds a comma, which adds a column to the first line");
    }
    for (size_t g = 0; g < setup.groups.size(); ++g) {
        if (setup.groups[g].condition.find(',') == std::string::npos) continue;
        ++warnings;
        Say("COMMA: condition " + Quoted(setup.groups[g].condition) + " of group " + Quoted(setup.groups[g].name) + " (line " +
            Num(lineNumbers[groupLines[g]]) + ") holds a comma, which adds a column to each of its trial lines");
    }
    // A new file the way the program creates its result file, removed again at once.
    bool writable = false;
    for (int attempt = 1; attempt <= 20 && !writable; ++attempt) {
        const std::string name = "rtpresenter-check-" + Num(attempt) + ".tmp";
        bool taken = false;
        plat::FileHandle probe = plat::CreateNewFile(name.c_str(), &taken);
        if (probe != nullptr) {
            writable = plat::WriteToFile(probe, "num", 3);
            plat::CloseFile(probe);
            std::remove(name.c_str());
        } else if (!taken) {
            break;
        }
    }
    if (writable) {
        Say("the folder takes a new file");
    } else {
        Say("CANNOT WRITE: no new file can be created in this folder: at the end of the run the program shows " +
            Message(text::kResultSaveFailed, text::kCaptionError) + " and the answers are lost");
    }
    return !writable;
}

}  // namespace setup_check
