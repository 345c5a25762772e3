// The worker's side of the run's files: the journal begun, each ended trial handed to it, and at
// the end the files saved whole (or, for a run stopped early, kept only with saveOnEscape 1) with
// the message that says where. Apart from run_files.cpp, which the check and report link without
// a window to show a message in.
#include "model/texts.h"
#include "results/results.h"
#include "results/run_files.h"

namespace {

// "result20240315_0930_05.csv" (with the participant's id when there is one) for a run that
// ended now, with `suffix` before ".csv".
bool NameNow(const std::string& participant, const std::string& suffix, std::string* name) {
    plat::LocalDateTime now{};
    if (!plat::ToLocalTime(plat::CalendarSeconds(), &now)) return false;
    const std::string plain = ResultFileName(now, participant);
    *name = plain.substr(0, plain.size() - 4) + suffix + ".csv";
    return true;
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

void BeginRunJournal(Presenter& presenter, RunJournal& journal) {
    presenter.journal = &journal;
    plat::LocalDateTime start{};
    // Without a clock reading of its own it still gets a name: the writer numbers taken names.
    plat::ToLocalTime(plat::CalendarSeconds(), &start);
    StartJournal(journal, presenter, SavePlaces(), start);
}

void JournalTrialEnded(Presenter& presenter, int32_t trialsEnded) {
    if (presenter.journal == nullptr) return;
    // The screens shown so far, short of one whose onset the window thread has still to read.
    const TimingLog& log = presenter.timing;
    int32_t screens = log.screens != nullptr ? log.flips : 0;
    const int32_t awaiting = log.awaitingOnset.load(std::memory_order_acquire);
    if (awaiting >= 0 && awaiting < screens) screens = awaiting;
    HandOverTrials(*presenter.journal, trialsEnded, screens);
}

void SaveRunFiles(Presenter& presenter) {
    RunJournal* journal = presenter.journal;
    SavedRun saved;
    std::string name;
    if (NameNow(presenter.participant, "", &name)) saved = SaveResultFiles(presenter, name, presenter.trialCount, SavePlaces());
    saved.timingDue = presenter.setup.timingLog == 1;
    saved.practiceDue = presenter.practiceRoundsRun > 0;
    std::string journalPath;
    if (journal != nullptr) {
        journalPath = SettleJournal(*journal, saved, "saved " + (saved.elsewhere.empty() ? saved.resultName : saved.elsewhere[0]));
        presenter.journal = nullptr;
    }
    const std::string message = SaveMessage(saved, journalPath);
    if (!message.empty()) plat::ShowMessageBox(presenter.hwnd, message.c_str(), text::kCaptionError, plat::BoxIcon::Warning);
    // The answers are all there; the experimenter learns that part of the run was not locked.
    if (presenter.refreshLost) {
        plat::ShowMessageBox(presenter.hwnd, text::kRefreshLost, text::kCaptionError, plat::BoxIcon::Warning);
    }
}

void EndRunJournal(Presenter& presenter) {
    RunJournal* journal = presenter.journal;
    if (journal == nullptr) return;
    presenter.journal = nullptr;
    const int32_t ended = journal->trialsEnded.load(std::memory_order_relaxed);
    SavedRun saved;
    std::string name;
    if (presenter.setup.saveOnEscape == 1 && ended > 0 && NameNow(presenter.participant, "_ended_early", &name)) {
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
