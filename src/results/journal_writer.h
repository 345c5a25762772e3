// The journal's writer: a thread of its own that appends each ended trial's records to the journal
// and forces them to the disk, so that a slow disk, a full one or a pulled stick delays no screen.
// The worker hands trials over through a count it publishes and a wake-up; it never waits for the
// writer, takes no lock and allocates nothing to do so. When the journal's place fails (full,
// gone, read-only, the stick pulled), the writer moves the whole journal to the next place.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"
#include "results/whole_file.h"

struct RunJournal {
    // Published by the worker (release), read by the writer (acquire): trials 0 to trialsEnded - 1
    // have ended and their records may be read; `finishing` after the last hand-over.
    std::atomic<int32_t> trialsEnded{0};
    // Published the same way before the trials: the timing log's screens 0 to screensEnded - 1
    // have been shown and their readings are stored.
    std::atomic<int32_t> screensEnded{0};
    std::atomic<bool> finishing{false};
    plat::WakerHandle waker = nullptr;
    plat::ThreadHandle thread = nullptr;
    const Presenter* presenter = nullptr;
    std::vector<SavePlace> places;  // where it may go, best first
    std::string baseName;           // its name where no file has it yet

    // The writer's while it runs; the worker's once it has been joined.
    std::string name;               // the journal's file name in its place
    std::string text;               // every record so far
    int32_t trialsWritten = 0;      // trials whose records are in `text`
    int32_t screensWritten = 0;     // screens whose records are in `text`
    int32_t trialsOnDisk = 0;       // ... and in the file, flushed
    size_t place = SIZE_MAX;        // the place of `file`, or of what is left of a journal that failed
    plat::FileHandle file = nullptr;
    uint64_t bytesOnDisk = 0;       // of `text`, in `file` and flushed
    bool onDisk = false;            // `text` is whole in `file`
};

// Starts the writer for a run that started at `start`: it makes the journal with the run's first
// records in the first of `places` that takes it. False (no journal; the run goes on) when no
// writer can be started.
bool StartJournal(RunJournal& journal, const Presenter& presenter, std::vector<SavePlace> places,
                  const plat::LocalDateTime& start);
// Worker: trials 0 to trialsEnded - 1 have ended, screens 0 to screensEnded - 1 have been shown.
// Returns at once.
void HandOverTrials(RunJournal& journal, int32_t trialsEnded, int32_t screensEnded = 0);
// Worker: the writer stores what it was handed and ends; this waits for it.
void FinishJournal(RunJournal& journal);

// After FinishJournal: where the journal is (ShownPath), empty when nowhere.
std::string JournalPath(const RunJournal& journal);
// After FinishJournal: removes the journal once the run's files are saved, or the run is not to be
// kept. A journal that cannot be removed stays, with `endRecord` as its last record.
void DiscardJournal(RunJournal& journal, const std::string& endRecord);
