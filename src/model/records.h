// The records that hold one run: the Presenter and what it owns, with their construction and release.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct RunJournal;

// One numbered image of a group, loaded into a bitmap.
struct StimulusImage {
    plat::BitmapHandle bitmap = nullptr;  // owned
    const std::string* condition;         // the owning group's condition text; not owned
};

// One imageGroup line of setup.txt and, once prepared, its loaded images. Copies share `images`,
// so groups are copied only while `images` is still null.
struct ImageGroup {
    std::string pattern;
    std::string name;
    int32_t first = -1;
    int32_t last = 0;
    int32_t side;  // 0 L, 1 R, -1 any other letter
    std::string condition;
    StimulusImage* images = nullptr;  // owned array of imageCount entries
    int32_t imageCount = 0;
};

// One entry of the trial table, in run order.
struct Trial {
    StimulusImage* stimulus;  // not owned
    int32_t answer;           // 0 left, 1 right, -1 no response within the limit
    uint32_t rtMs;
};

// The experiment description read from setup.txt, with the images it names.
struct Setup {
    plat::SurfaceHandle imageDC = nullptr;  // owned; the source of every image copy
    std::string titleImagePath;
    plat::BitmapHandle titleBitmap = nullptr;  // owned
    std::string blankImagePath;
    plat::BitmapHandle blankBitmap = nullptr;  // owned
    std::string fixImagePath;
    plat::BitmapHandle fixBitmap = nullptr;  // owned
    std::string label;
    std::vector<ImageGroup> groups;
    uint8_t shuffle = 1;  // only 1 shuffles
    int32_t repeat = 1;
    int32_t blankMs = 1000;
    std::vector<int32_t> fixMs;
    int32_t limitMs = 0;
    int32_t timingLog = 0;  // 1 writes the timing log beside the result file
    int32_t syncToRefresh = 0;  // 1 puts every screen up at a vertical blank, durations in whole frames
    int32_t saveOnEscape = 0;   // 1 keeps the answers of a run ended early as a result file
};

// Counter readings of one screen of a run, for the timing log; 0 where none was taken.
struct ScreenTiming {
    int64_t requested = 0;  // the worker's request for the paint that shows it
    int64_t onset = 0;      // its first copy to the window
    int64_t key = 0;        // a stimulus screen's response key
    int32_t askedMs = 0;    // the duration asked for: blankms, the fixation drawn, or limitms
    // Locked to the refresh (syncToRefresh 1): the vblank it went up at, the frames its duration
    // became (0: it ends on a key or is the title or end), and the frames it came late by.
    uint64_t vblank = 0;
    int32_t framesAsked = 0;
    uint64_t framesMissed = 0;
};

// The timing log of a run: made before the run when setup.txt asks for it, only filled during it.
struct TimingLog {
    ScreenTiming* screens = nullptr;  // owned array of screenCount: the title, 3 per trial, the end
    int32_t screenCount = 0;
    int32_t flips = 0;  // worker only: screens flipped so far
    // The screen whose first paint is still to be read, -1 for none; the worker sets it under
    // the paint gate at each flip, the paint handler reads the onset and clears it.
    std::atomic<int32_t> awaitingOnset{-1};
    double periodUs = 0;  // the measured frame period when the screens were locked to the refresh
};

// Everything of a run. Built by CreatePresenter, released by DestroyPresenter (app/presenter.h).
struct Presenter {
    plat::WindowHandle hwnd = nullptr;
    plat::ThreadHandle workerThread = nullptr;
    plat::Rect clientRect{0, 0, 0, 0};
    plat::BitmapHandle backBitmap[2] = {nullptr, nullptr};  // owned
    plat::SurfaceHandle windowDC = nullptr;                 // owned; given back to hwnd
    plat::SurfaceHandle backDC[2] = {nullptr, nullptr};     // owned
    int32_t frontIndex = 0;  // changed by the worker under paintGate only
    Setup setup;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    plat::Color bgColor{0, 0, 0};
    Trial* trials = nullptr;         // owned array of trialCount entries
    int32_t trialCount = 0;
    plat::Rect stimulusRect{0, 0, 0, 0};

    // Shared between the window thread and the worker (see run/handoff.h). The gate, 1 free and 0
    // held, keeps the worker's flips and the paint handler's copies apart. The key's counter
    // reading stands beside its stamp, for the timing log (a paint's goes into the log).
    std::atomic<int32_t> paintGate{1};
    std::atomic<int32_t> keyAnswer{0};
    std::atomic<uint32_t> keyTimeMs{0};
    std::atomic<int64_t> keyCounter{0};
    std::atomic<int32_t> paintDone{0};
    std::atomic<uint32_t> paintTimeMs{0};

    TimingLog timing;

    // syncToRefresh 1: where the onsets come from, as start-up found it (NoTiming: the run goes on
    // unlocked, and says so), and what was missing then.
    plat::RefreshSource refreshSource = plat::RefreshSource::NoTiming;
    std::string refreshWhy;

    // The run's journal while the worker runs (results/journal_writer.h); null before and after.
    RunJournal* journal = nullptr;
};

// Releases each owned handle that is not null, exactly once (the field is cleared after).
void ReleaseStimulusImage(StimulusImage& image);
void ReleaseImageGroup(ImageGroup& group);
void ReleaseSetup(Setup& setup);
// Makes the log's storage for a run of trialCount trials; false when it cannot be had.
bool MakeTimingLog(TimingLog& log, int32_t trialCount);
void ReleaseTimingLog(TimingLog& log);
