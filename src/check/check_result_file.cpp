// The check's fourth part: the result file, the texts that add columns to it, and whether the
// folder takes a new file (and where the program saves when it does not).
#include <string>

#include "check/check.h"
#include "model/texts.h"
#include "platform/platform.h"
#include "results/results.h"
#include "results/whole_file.h"

namespace setup_check {

bool Check::ReportResultFile() {
    Heading("The result file");
    const Setup& setup = presenter.setup;
    Say("written into " + place.folder + " as " + (setup.askParticipant == 1 ? "result_<id>_<date>_<time>.csv" : "result<date>_<time>.csv") +
        ", first line \"" + Shown(ResultHeader(setup.label)) + "\"");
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
    if (TakesNewFile("")) {
        Say("the folder takes a new file");
        return false;
    }
    // Where the program saves instead: the first fallback folder that takes a file.
    std::string fallbacks;
    const std::vector<SavePlace> places = SavePlaces();
    for (size_t p = 1; p < places.size(); ++p) {
        if (ReadyPlace(places[p]) && TakesNewFile(places[p].folder)) {
            endMessage = text::kResultSavedElsewhere;
            endWhy = "the result file goes to " + places[p].shown + ", as this folder takes none";
            Say("CANNOT WRITE: no new file can be created in this folder: at the end of the run the program saves the "
                "result file in " + places[p].shown + " instead, and says so");
            return true;
        }
        AppendWord(fallbacks, places[p].shown);
    }
    endMessage = text::kResultSaveFailed;
    endWhy = "the result file cannot be created in this folder, nor in " + (fallbacks.empty() ? std::string("any other") : fallbacks) +
             ", and the answers are lost";
    Say("CANNOT WRITE: no new file can be created in this folder, nor in " + (fallbacks.empty() ? std::string("a fallback folder") : fallbacks) +
        ": at the end of the run the program shows " + Message(text::kResultSaveFailed, text::kCaptionError) + " and the answers are lost");
    return true;
}

bool Check::TakesNewFile(const std::string& folder) {
    // A new file the way the program creates its files, removed again at once.
    for (int attempt = 1; attempt <= 20; ++attempt) {
        const std::string name = folder + "rtpresenter-check-" + Num(attempt) + ".tmp";
        bool taken = false;
        plat::FileHandle probe = plat::CreateNewFile(name.c_str(), &taken);
        if (probe != nullptr) {
            const bool writable = plat::WriteToFile(probe, "num", 3);
            plat::CloseFile(probe);
            plat::RemoveFile(name.c_str());
            return writable;
        }
        if (!taken) return false;
    }
    return false;
}

}  // namespace setup_check
