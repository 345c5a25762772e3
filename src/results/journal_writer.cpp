// The journal's writer thread: hand-over by a published count, one flush a wake-up, and the move
// to the next place when a place fails.
#include "results/journal_writer.h"

#include "platform/counter_time.h"
#include "platform/platform.h"
#include "results/journal.h"

namespace {

// While no place takes the journal, the writer tries again this often.
constexpr int32_t kRetryMs = 1000;

std::string PathIn(const RunJournal& journal, size_t place, const std::string& name) {
    return journal.places[place].folder + name;
}

// The whole journal into a new file in `place`, flushed with the folder's entry.
bool WriteAt(RunJournal& journal, size_t place, const std::string& baseName) {
    if (!ReadyPlace(journal.places[place])) return false;
    std::string name;
    plat::FileHandle file = nullptr;
    for (int number = 1; file == nullptr && number <= 99; ++number) {
        name = number == 1 ? baseName : NumberedName(baseName, number);
        bool taken = false;
        file = plat::CreateNewFile(PathIn(journal, place, name).c_str(), &taken);
        if (file == nullptr && !taken) return false;
    }
    if (file == nullptr) return false;
    if (!plat::WriteToFile(file, journal.text.data(), journal.text.size()) || !plat::FlushFileToDisk(file) ||
        !plat::FlushFolder(journal.places[place].folder.c_str())) {
        plat::CloseFile(file);
        plat::RemoveFile(PathIn(journal, place, name).c_str());
        return false;
    }
    journal.file = file;
    journal.name = name;
    journal.place = place;
    return true;
}

// Brings the file up to `text`; on failure the place is given up and the next that takes the
// whole journal used, and a journal left behind is removed.
void Store(RunJournal& journal, const std::string& baseName) {
    if (journal.file != nullptr) {
        const std::string pending = journal.text.substr(journal.bytesOnDisk);
        if (plat::WriteToFile(journal.file, pending.data(), pending.size()) && plat::FlushFileToDisk(journal.file)) {
            journal.bytesOnDisk = journal.text.size();
            journal.trialsOnDisk = journal.trialsWritten;
            journal.onDisk = true;
            return;
        }
        // What was flushed stays, without a half record after it, until another place has all.
        plat::TruncateFile(journal.file, journal.bytesOnDisk);
        plat::CloseFile(journal.file);
        journal.file = nullptr;
    }
    journal.onDisk = false;
    const size_t leftPlace = journal.place;
    const std::string leftName = journal.name;
    for (size_t place = 0; place < journal.places.size(); ++place) {
        if (!WriteAt(journal, place, baseName)) continue;
        journal.bytesOnDisk = journal.text.size();
        journal.trialsOnDisk = journal.trialsWritten;
        journal.onDisk = true;
        if (leftPlace != SIZE_MAX && (leftPlace != place || leftName != journal.name)) {
            plat::RemoveFile(PathIn(journal, leftPlace, leftName).c_str());
        }
        return;
    }
    journal.place = leftPlace;
    journal.name = leftName;
}

void WriterMain(void* argument) {
    RunJournal& journal = *static_cast<RunJournal*>(argument);
    const std::string& baseName = journal.baseName;
    Store(journal, baseName);
    for (;;) {
        // The worker publishes the count before it asks for the end: once the end is seen, the
        // count is final.
        const bool finishing = journal.finishing.load(std::memory_order_acquire);
        const int32_t ended = journal.trialsEnded.load(std::memory_order_acquire);
        // Read after the trials: at least the screens handed over with them (a later count only
        // brings a later trial's screens early).
        const int32_t screens = journal.screensEnded.load(std::memory_order_acquire);
        if (ended > journal.trialsWritten) {
            if (screens > journal.screensWritten) {
                journal.text += JournalScreens(*journal.presenter, journal.screensWritten, screens);
                journal.screensWritten = screens;
            }
            for (int32_t i = journal.trialsWritten; i < ended; ++i) journal.text += JournalTrial(*journal.presenter, i);
            journal.trialsWritten = ended;
            Store(journal, baseName);
        } else if (!journal.onDisk) {
            Store(journal, baseName);
        }
        if (finishing) return;
        const int64_t deadline = journal.onDisk ? plat::kNoDeadline
                                                : plat::CounterNow() + plat::CountsOfUs(int64_t{kRetryMs} * 1000,
                                                                                        plat::CounterFrequency());
        plat::SleepUntilWoken(journal.waker, deadline);
    }
}

}  // namespace

bool StartJournal(RunJournal& journal, const Presenter& presenter, std::vector<SavePlace> places,
                  const plat::LocalDateTime& start) {
    journal.presenter = &presenter;
    journal.places = std::move(places);
    // The run's first records are made here: the writer reads only ended trials of the Presenter.
    journal.text = JournalStart(presenter, DateTimeStamp(start), plat::CounterFrequency());
    journal.baseName = JournalName(start);
    journal.waker = plat::CreateWaker();
    if (journal.waker == nullptr || journal.places.empty()) return false;
    journal.thread = plat::StartThread(WriterMain, &journal);
    if (journal.thread == nullptr) {
        plat::DeleteWaker(journal.waker);
        journal.waker = nullptr;
        return false;
    }
    return true;
}

void HandOverTrials(RunJournal& journal, int32_t trialsEnded, int32_t screensEnded) {
    journal.screensEnded.store(screensEnded, std::memory_order_release);
    journal.trialsEnded.store(trialsEnded, std::memory_order_release);
    if (journal.waker != nullptr) plat::Wake(journal.waker);
}

void FinishJournal(RunJournal& journal) {
    if (journal.thread == nullptr) return;
    journal.finishing.store(true, std::memory_order_release);
    plat::Wake(journal.waker);
    plat::JoinThread(journal.thread);
    journal.thread = nullptr;
    plat::DeleteWaker(journal.waker);
    journal.waker = nullptr;
}

std::string JournalPath(const RunJournal& journal) {
    if (journal.place == SIZE_MAX) return std::string();
    return ShownPath(journal.places[journal.place], journal.name);
}

void DiscardJournal(RunJournal& journal, const std::string& endRecord) {
    if (journal.place == SIZE_MAX) return;
    // Said first, while the file is open: a folder that has become read-only keeps the journal,
    // which then tells what became of the run.
    if (journal.file != nullptr) {
        const std::string record = JournalEnd(endRecord);
        if (plat::WriteToFile(journal.file, record.data(), record.size())) plat::FlushFileToDisk(journal.file);
        plat::CloseFile(journal.file);
        journal.file = nullptr;
    }
    if (plat::RemoveFile(PathIn(journal, journal.place, journal.name).c_str())) {
        plat::FlushFolder(journal.places[journal.place].folder.c_str());
        journal.place = SIZE_MAX;
    }
}
