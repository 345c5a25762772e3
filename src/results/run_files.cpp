// The run's files: the journal's hooks, and the result file and timing log saved whole at the end.
#include "results/run_files.h"

#include "model/texts.h"
#include "results/results.h"
#include "results/timing_log.h"

namespace {

// "result20240315_0930_05.csv" for a run that ended now, with `suffix` before ".csv".
bool NameNow(const std::string& suffix, std::string* name) {
    plat::LocalDateTime now{};
    if (!plat::ToLocalTime(plat::CalendarSeconds(), &now)) return false;
    const std::string plain = ResultFileName(now);
    *name = plain.substr(0, plain.size() - 4) + suffix + ".csv";
    return true;
}

// The file into the first place, from `first` on and then from the top, that takes it whole.
bool SaveSomewhere(const std::vector<SavePlace>& places, size_t first, const std::string& name, bool numbered,
                   const std::function<bool(LineWriter&)>& write, std::string* savedName, size_t* where) {
    for (size_t n = 0; n < places.size(); ++n) {
        const size_t place = n == 0 ? first : n - (n <= first ? 1 : 0);
        if (place >= places.size() || !ReadyPlace(places[place])) continue;
        if (SaveFileWhole(places[place], name, numbered, write, savedName)) {
            *where = place;
            return true;
        }
    }
    return false;
}

// Finishes the writer and, when every file was saved, removes the journal; else keeps it.
std::string SettleJournal(RunJournal& journal, const SavedRun& saved, const std::string& endRecord) {
    FinishJournal(journal);
    const std::string path = JournalPath(journal);
    if (saved.AllSaved()) {
        DiscardJournal(journal, endRecord);
    } else if (journal.file != nullptr) {
        plat::CloseFile(journal.file);
        journal.file = nullptr;
    }
    return path;
}

}  // namespace

SavedRun SaveResultFiles(const Presenter& presenter, const std::string& name, int32_t trials,
                         const std::vector<SavePlace>& places) {
    SavedRun saved;
    size_t resultPlace = 0;
    saved.resultSaved = SaveSomewhere(places, 0, name, true, [&](LineWriter& out) {
        return WriteResultLines(presenter, out, trials);
    }, &saved.resultName, &resultPlace);
    if (saved.resultSaved && !places[resultPlace].shown.empty()) {
        saved.elsewhere.push_back(ShownPath(places[resultPlace], saved.resultName));
    }
    saved.timingDue = presenter.setup.timingLog == 1;
    if (saved.timingDue) {
        // Beside its result file when it can be, under the same date, time and number.
        size_t timingPlace = 0;
        saved.timingSaved = SaveSomewhere(places, saved.resultSaved ? resultPlace : 0,
                                          TimingLogName(saved.resultSaved ? saved.resultName : name), false,
                                          [&](LineWriter& out) {
                                              return presenter.timing.screens != nullptr &&
                                                     WriteTimingLogLines(presenter, out, trials);
                                          },
                                          &saved.timingName, &timingPlace);
        if (saved.timingSaved && !places[timingPlace].shown.empty()) {
            saved.elsewhere.push_back(ShownPath(places[timingPlace], saved.timingName));
        }
    }
    return saved;
}

std::string SaveMessage(const SavedRun& saved, const std::string& journalPath) {
    std::string message;
    auto line = [&message](const std::string& text) { message += (message.empty() ? "" : "\n") + text; };
    if (!saved.AllSaved()) line(text::kResultSaveFailed);
    if (!saved.elsewhere.empty()) {
        line(text::kResultSavedElsewhere);
        for (const std::string& path : saved.elsewhere) line(path);
    }
    if (!saved.AllSaved()) {
        if (!journalPath.empty()) {
            line(text::kAnswersInJournal);
            line(journalPath);
        } else if (!saved.resultSaved) {
            line(text::kNothingSaved);
        }
    }
    return message;
}

void BeginRunJournal(Presenter& presenter, RunJournal& journal) {
    presenter.journal = &journal;
    plat::LocalDateTime start{};
    // Without a clock reading of its own it still gets a name: the writer numbers taken names.
    plat::ToLocalTime(plat::CalendarSeconds(), &start);
    StartJournal(journal, presenter, SavePlaces(), start);
}

void JournalTrialEnded(Presenter& presenter, int32_t trialsEnded) {
    if (presenter.journal != nullptr) HandOverTrials(*presenter.journal, trialsEnded);
}

void SaveRunFiles(Presenter& presenter) {
    RunJournal* journal = presenter.journal;
    SavedRun saved;
    std::string name;
    if (NameNow("", &name)) saved = SaveResultFiles(presenter, name, presenter.trialCount, SavePlaces());
    saved.timingDue = presenter.setup.timingLog == 1;
    std::string journalPath;
    if (journal != nullptr) {
        journalPath = SettleJournal(*journal, saved, "saved " + (saved.elsewhere.empty() ? saved.resultName : saved.elsewhere[0]));
        presenter.journal = nullptr;
    }
    const std::string message = SaveMessage(saved, journalPath);
    if (!message.empty()) plat::ShowMessageBox(presenter.hwnd, message.c_str(), text::kCaptionError, plat::BoxIcon::Warning);
}

void EndRunJournal(Presenter& presenter) {
    RunJournal* journal = presenter.journal;
    if (journal == nullptr) return;
    presenter.journal = nullptr;
    const int32_t ended = journal->trialsEnded.load(std::memory_order_relaxed);
    SavedRun saved;
    std::string name;
    if (presenter.setup.saveOnEscape == 1 && ended > 0 && NameNow("_ended_early", &name)) {
        FinishJournal(*journal);
        saved = SaveResultFiles(presenter, name, ended, SavePlaces());
    } else {
        // Nothing to keep: the journal goes as if every file were saved.
        saved.resultSaved = true;
    }
    // No message: the window is gone or going. What could not be saved stays in the journal.
    SettleJournal(*journal, saved, saved.resultName.empty() ? "ended early; its answers were not kept"
                                                            : "ended early; saved " + saved.resultName);
}
