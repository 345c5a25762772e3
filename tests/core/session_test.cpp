// The session around the block, on the recording backend: the id prompt and the files named after
// it, an id used before, practice rounds with feedback and a criterion, feedback in the main block,
// rest breaks, and a stop at each of the session's screens. Start-up is the program's own
// (setup.txt read, images loaded); the test plays the window thread and the participant.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/presenter.h"
#include "model/texts.h"
#include "results/results.h"
#include "results/run_files.h"
#include "run/clock.h"
#include "run/frame_sync.h"
#include "run/handoff.h"
#include "run/session.h"
#include "run/trial_sequence.h"
#include "stimuli/stimuli.h"
#include "support/fake_backend.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

using testing_support::FilesHere;
using testing_support::ReadBytes;

// ---- Pieces ------------------------------------------------------------------------------

TEST(ParticipantId, TakesLettersDigitsDashAndUnderscoreUpTo32AndConfirmsOnlyAnId) {
    std::string id;
    EXPECT_FALSE(EditId(id, 13)) << "Enter on an empty id";
    for (const uint32_t typed : {uint32_t{'P'}, uint32_t{'0'}, uint32_t{'/'}, uint32_t{' '}, uint32_t{0x3042},
                                 uint32_t{'7'}, uint32_t{'x'}, uint32_t{8}, uint32_t{'-'}, uint32_t{'a'},
                                 uint32_t{'_'}, uint32_t{'Z'}})
        EXPECT_FALSE(EditId(id, typed));
    EXPECT_EQ(id, "P07-a_Z");
    for (int i = 0; i < 40; ++i) EditId(id, '9');
    EXPECT_EQ(id.size(), kMaxIdLength);
    for (int i = 0; i < 40; ++i) EditId(id, 8);
    EXPECT_EQ(id, "");
    EditId(id, 8);  // Backspace on nothing
    EditId(id, 'q');
    EXPECT_TRUE(EditId(id, 13));
}

TEST(RunFiles, TheIdStandsBetweenThePrefixAndTheDateOfEveryFile) {
    const plat::LocalDateTime when{2024, 3, 15, 9, 30, 5};
    EXPECT_EQ(ResultFileName(when), "result20240315_0930_05.csv");
    EXPECT_EQ(ResultFileName(when, "P07"), "result_P07_20240315_0930_05.csv");
    const struct {
        const char* result;
        const char* practice;
        const char* practiceTiming;
    } cases[] = {
        {"result_P07_20240315_0930_05.csv", "practice_P07_20240315_0930_05.csv", "practicetiming_P07_20240315_0930_05.csv"},
        {"result20240315_0930_05_2.csv", "practice20240315_0930_05_2.csv", "practicetiming20240315_0930_05_2.csv"},
        {"p07.csv", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PracticeFileName(c.result), c.practice);
        EXPECT_EQ(PracticeTimingName(c.result), c.practiceTiming);
    }
    const std::pair<const char*, const char*> ids[] = {
        {"result_P07_20240315_0930_05.csv", "P07"},
        {"timing_a_b-c_20240315_0930_05_3.csv", "a_b-c"},
        {"practice_x_20240315_0930_05.csv", "x"},
        {"result20240315_0930_05.csv", ""},
        {"result_P07.csv", ""},
    };
    for (const auto& [name, id] : ids) EXPECT_EQ(ParticipantOfName(name), id) << name;
}

TEST(RunFiles, AnIdIsUsedWhenAResultOrPracticeFileOfItIsInTheFolderInAnyCase) {
    const std::vector<std::string> folder = {"setup.txt", "result_P07_20240315_0930_05.csv",
                                             "practice_q_1_20240101_0000_00_2.csv", "timing_T9_20240315_0930_05.csv",
                                             "result_P0_x.csv"};
    const std::pair<const char*, bool> cases[] = {
        {"P07", true}, {"p07", true}, {"P0", false}, {"P070", false}, {"q_1", true}, {"q", false},
        {"T9", false},  // a timing log alone is no run's answers
    };
    for (const auto& [id, used] : cases) EXPECT_EQ(ParticipantUsed(folder, id), used) << id;
}

TEST(SessionPlan, BreaksComeAfterEveryNthTrialButTheLast) {
    ::Setup setup;
    const struct {
        int32_t every;
        int64_t trials;
        std::vector<int32_t> places;
    } cases[] = {
        {0, 10, {}}, {-3, 10, {}}, {3, 10, {3, 6, 9}}, {5, 10, {5}}, {10, 10, {}}, {20, 10, {}}, {1, 3, {1, 2}},
    };
    for (const auto& c : cases) {
        setup.breakEvery = c.every;
        EXPECT_EQ(BreakPlaces(setup, c.trials), c.places) << c.every << " of " << c.trials;
    }
}

TEST(SessionPlan, TheLogHasRoomForEveryScreenASessionCanAdd) {
    ::Setup setup;
    EXPECT_EQ(SessionScreensOf(setup, 10, 0), 0);
    setup.askParticipant = 1;
    EXPECT_EQ(SessionScreensOf(setup, 10, 0), 2);  // the prompt and the id used before
    setup.feedback = 1;
    setup.breakEvery = 4;
    EXPECT_EQ(SessionScreensOf(setup, 10, 0), 2 + 10 + 2);
    // Practice: every round's 4 screens per trial, the screens between rounds, the main block's start.
    setup.practiceCriterion = 80;
    setup.practiceMaxRounds = 3;
    EXPECT_EQ(SessionScreensOf(setup, 10, 4), 2 + 10 + 2 + 3 * 4 * 4 + 2 + 1);
    setup.practiceCriterion = 0;
    EXPECT_EQ(PracticeRoundsOf(setup), 1);
    setup.practiceCriterion = 50;
    setup.practiceMaxRounds = 0;
    EXPECT_EQ(PracticeRoundsOf(setup), 1);
}

TEST(SessionPlan, FeedbackIsCorrectOnTheGroupsSideWrongOnTheOtherSlowWithoutAnAnswer) {
    StimulusImage left{nullptr, nullptr, 0}, right{nullptr, nullptr, 1}, neither{nullptr, nullptr, -1};
    const struct {
        StimulusImage* image;
        int32_t answer;
        int32_t feedback;
    } cases[] = {
        {&left, 0, 0}, {&left, 1, 1}, {&left, -1, 2}, {&right, 1, 0}, {&right, 0, 1}, {&right, -1, 2},
        {&neither, 0, -1}, {&neither, -1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(FeedbackOf(Trial{c.image, c.answer, 0}), c.feedback);
    // A round's accuracy counts only trials whose group has a side.
    const Trial round[] = {{&left, 0, 0}, {&right, 0, 0}, {&right, -1, 0}, {&neither, 1, 0}};
    EXPECT_EQ(RoundAccuracy(round, 4), 33);
    EXPECT_EQ(RoundAccuracy(round + 3, 1), 100);
}

TEST(SessionPlan, TextStandsOutOnItsBackground) {
    EXPECT_EQ(TextColorOn(plat::Color{0, 0, 0}), (plat::Color{255, 255, 255}));
    EXPECT_EQ(TextColorOn(plat::Color{40, 40, 40}), (plat::Color{255, 255, 255}));
    EXPECT_EQ(TextColorOn(plat::Color{255, 255, 255}), (plat::Color{0, 0, 0}));
    EXPECT_EQ(TextColorOn(plat::Color{250, 250, 0}), (plat::Color{0, 0, 0}));
    EXPECT_EQ(TextColorOn(plat::Color{0, 0, 255}), (plat::Color{255, 255, 255}));
    EXPECT_EQ(TextPixelSize(1080), 60);
    EXPECT_EQ(TextPixelSize(100), 12);
}

// ---- Whole sessions ------------------------------------------------------------------------

constexpr int32_t kWidth = 160, kHeight = 120;
constexpr uint32_t kBackground = 0x282828;

const std::map<uint32_t, std::string> kImages = {
    {0x000001, "title"}, {0x000002, "blank"}, {0x000003, "fix"}, {0x000010, "L"},
    {0x000020, "R"},     {0x000030, "pL"},    {0x000040, "pR"},  {0x000050, "rest-image"},
    {0x000060, "ok-image"}, {0x000070, "no-image"}, {0x000080, "late-image"},
};

// What the participant does at a stimulus: 'L' presses D, 'R' presses J, '-' waits for the limit.
class Session : public ::testing::Test {
protected:
    testing_support::ScratchDirectory scratch;
    Presenter* p = new Presenter;
    std::thread worker;
    std::vector<std::string> seen;  // each screen as it came, by name
    std::string answers;            // one letter per stimulus, in order
    size_t answered = 0;
    std::string id = "P07";
    // What happens at a screen; returns false to stop the run there (Escape).
    std::function<bool(const std::string&)> at = [](const std::string&) { return true; };
    bool confirm = true;  // Enter at the id used before; false: Escape there
    uint32_t textColour = 0xFFFFFF;  // the default on the dark background

    void SetUp() override {
        fake::AttachRun(*p, kWidth, kHeight);
        for (const auto& [rgb, name] : kImages) fake::AddImage(name + ".png", kWidth, kHeight, rgb);
    }
    void TearDown() override {
        if (worker.joinable()) {
            RequestStop();
            worker.join();
        }
        ClearStopRequest();
        DestroyPresenter(p);
        EXPECT_EQ(fake::LiveBitmaps(), 0);
        EXPECT_EQ(fake::LiveSurfaces(), 0);
        EXPECT_EQ(fake::LiveFonts(), 0);
        EXPECT_EQ(fake::BadReleases(), 0);
    }

    static std::string Setup(const std::string& lines) {
        return "topImage title.png\nblankImage blank.png\nfixImage fix.png\nbgColor 40 40 40\nblankms 5\nfixms 5\n"
               "limitms 300\nshuffle 0\nlabel side\nimageGroup right R.png 1 1 R r\nimageGroup left L.png 1 1 L l\n" +
               lines;
    }

    uint32_t Shown(int32_t x, int32_t y) { return fake::PixelAt(fake::WindowSurface(), x, y); }

    // The screen the window shows: an image by its colour, a text screen by its text.
    std::string Screen() {
        const uint32_t centre = Shown(kWidth / 2, kHeight / 2);
        const auto image = kImages.find(centre);
        if (image != kImages.end()) return image->second;
        int32_t top = kHeight, bottom = 0, widest = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            int32_t ink = 0;
            for (int32_t x = 0; x < kWidth; ++x) ink += Shown(x, y) == textColour;
            if (ink == 0) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
            widest = std::max(widest, ink);
        }
        if (bottom == 0) return centre == kBackground ? "empty" : "?";
        // The feedback texts are one line; their characters are 6 pixels wide at this size.
        if (bottom - top <= TextPixelSize(kHeight)) {
            const int32_t characters = widest / (TextPixelSize(kHeight) / 2);
            return characters == 2 ? "correct" : characters == 3 ? "wrong" : characters == 4 ? "slow" : "feedback?";
        }
        const std::string text = fake::TextsDrawn().back().text;
        for (const auto& [start, name] : {std::pair{text::kAskParticipant, "prompt"}, {text::kParticipantUsed, "used"},
                                          {text::kBreakTitle, "break"}, {text::kPracticeAccuracy, "again"},
                                          {text::kPracticeOver, "over"}}) {
            if (text.rfind(start, 0) == 0) return name;
        }
        return "text?";
    }

    void PressWhenArmed(uint32_t key) {
        for (int i = 0; i < 5000 && p->keyAnswer.load() != kPending; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OnKeyResponse(*p, key);
    }

    // Reacts to a new screen as a participant would; false when it stopped the run.
    bool React(const std::string& screen) {
        if (!at(screen)) {
            RequestStop();  // what Escape comes to: the window goes, every wait ends
            return false;
        }
        if (screen == "title" || screen == "break" || screen == "again" || screen == "over" || screen == "rest-image") {
            PressWhenArmed(0x46);
        } else if (screen == "prompt" && std::count(seen.begin(), seen.end(), "prompt") == 1) {
            // Typed in one go, a slip corrected with Backspace, confirmed with Enter.
            for (const char c : id + "Q") OnTyped(*p, static_cast<uint8_t>(c));
            OnKeyResponse(*p, 0x08);
            OnKeyResponse(*p, 0x0D);
        } else if (screen == "used") {
            if (!confirm) {
                RequestStop();
                return false;
            }
            OnKeyResponse(*p, 0x0D);
        } else if (screen == "L" || screen == "R" || screen == "pL" || screen == "pR") {
            const char what = answered < answers.size() ? answers[answered] : 'L';
            ++answered;
            if (what != '-') PressWhenArmed(what == 'L' ? 0x44 : 0x4A);
        }
        return true;
    }

    // Starts the program's own start-up and run, and plays the window thread until the worker asks
    // to close (true) or the run is stopped (false).
    bool Run(const std::string& setupLines) {
        testing_support::WriteBytes("setup.txt", Setup(setupLines));
        EXPECT_TRUE(PrepareRun(*p));
        worker = std::thread([&] { RunTrials(*p); });
        fake::Request request;
        std::string last;
        // Locked to the refresh the worker puts the screens up itself and asks for no paints: the
        // window is looked at every millisecond.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            const bool got = fake::NextRequest(&request, 1);
            if (got && request.kind == fake::Request::Close) {
                worker.join();
                return true;
            }
            if (got) PaintFrame(*p);
            const std::string screen = Screen();
            if (seen.empty() && screen == "?") continue;  // the window before its first paint
            if (screen == last && screen != "prompt") continue;
            last = screen;
            seen.push_back(screen);
            if (!React(screen)) {
                worker.join();
                return false;
            }
        }
        ADD_FAILURE() << "the run stalled after " << ::testing::PrintToString(seen);
        return false;
    }

    // The files the run wrote, without setup.txt.
    static std::vector<std::string> Written() {
        std::vector<std::string> files = FilesHere();
        files.erase(std::remove(files.begin(), files.end(), "setup.txt"), files.end());
        return files;
    }
    static std::vector<std::string> Lines(const std::string& name) {
        std::vector<std::string> lines;
        std::istringstream in(ReadBytes(name));
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
        return lines;
    }
    // Screen names of a timing log, in order.
    static std::vector<std::string> LoggedScreens(const std::string& name) {
        std::vector<std::string> screens;
        for (const std::string& line : Lines(name)) {
            const size_t comma = line.find(',');
            screens.push_back(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
        }
        screens.erase(screens.begin());  // the header
        return screens;
    }
};

using Names = std::vector<std::string>;

TEST_F(Session, TheIdTypedNamesEveryFileAndThePromptIsOneScreenOfTheLog) {
    answers = "LR";
    ASSERT_TRUE(Run("askParticipant 1\ntimingLog 1\n"));
    // The prompt (and its echo of the typing), then the run as without the key.
    const auto title = std::find(seen.begin(), seen.end(), "title");
    ASSERT_NE(title, seen.end());
    EXPECT_TRUE(std::all_of(seen.begin(), title, [](const std::string& s) { return s == "prompt"; }));
    EXPECT_EQ(Names(title, seen.end()), (Names{"title", "blank", "fix", "L", "blank", "fix", "R", "empty"}));
    EXPECT_EQ(p->participant, "P07");
    const auto files = Written();
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[0].rfind("result_P07_", 0), 0u);
    EXPECT_EQ(files[1], "timing" + files[0].substr(6));
    EXPECT_EQ(ParticipantOfName(files[0]), "P07");
    ASSERT_EQ(Lines(files[0]).size(), 3u);
    EXPECT_EQ(Lines(files[0])[1].rfind("1,l,0,", 0), 0u);
    EXPECT_EQ(LoggedScreens(files[1]),
              (Names{"prompt", "title", "blank", "fixation", "stimulus", "blank", "fixation", "stimulus", "end"}));
    // Onsets still count from trial 1's blank; the prompt stood until the title came.
    const std::vector<std::string> log = Lines(files[1]);
    EXPECT_EQ(log[3].substr(0, 10), "1,blank,5,");
    EXPECT_EQ(log[3].find(",0,"), 9u);
    EXPECT_EQ(log[1].rfind("0,prompt,,-", 0), 0u);
}

TEST_F(Session, AnIdUsedBeforeAsksWhetherToGoOn) {
    testing_support::WriteBytes("result_p07_20200101_1200_00.csv", "num,,ans(L:0 R:1),rt\r\n");
    answers = "LL";
    ASSERT_TRUE(Run("askParticipant 1\n"));
    const auto used = std::find(seen.begin(), seen.end(), "used");
    ASSERT_NE(used, seen.end());
    EXPECT_EQ(used[-1], "prompt");
    EXPECT_EQ(used[1], "title");
    const auto files = Written();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "result_P07_" + files[0].substr(11));
    EXPECT_EQ(files[1], "result_p07_20200101_1200_00.csv");
}

TEST_F(Session, AnIdNotUsedBeforeGoesStraightToTheTitle) {
    testing_support::WriteBytes("result_P071_20200101_1200_00.csv", "num,,ans(L:0 R:1),rt\r\n");
    ASSERT_TRUE(Run("askParticipant 1\n"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "used"), 0);
}

// Escape at any of the session's screens ends the program and writes nothing.
class SessionStop : public Session, public ::testing::WithParamInterface<const char*> {};

TEST_P(SessionStop, WritesNothing) {
    const std::string stopAt = GetParam();
    testing_support::WriteBytes("result_P07_20200101_1200_00.csv", "");
    if (stopAt == "used") {
        confirm = false;  // the question about the id used before, answered with Escape
    } else {
        at = [stopAt](const std::string& s) { return s != stopAt; };
    }
    answers = "LLL";
    EXPECT_FALSE(Run("askParticipant 1\npracticeGroup p pL.png 1 1 L\nbreakEvery 1\nfeedback 1\ntimingLog 1\n"));
    EXPECT_EQ(seen.back(), stopAt);
    EXPECT_EQ(Written(), (Names{"result_P07_20200101_1200_00.csv"}));
}

INSTANTIATE_TEST_SUITE_P(EachScreen, SessionStop, ::testing::Values("prompt", "used", "correct", "over", "break"));

TEST_F(Session, PracticeGivesEachKindOfFeedbackAndWritesItsOwnFiles) {
    // Practice, bottom line first as for the main groups (no shuffle): pL, pR, pL; answered right,
    // wrong, not at all. Main: L then R.
    answers = "LL-LR";
    ASSERT_TRUE(Run("practiceGroup a pL.png 1 1 L pa\npracticeGroup b pR.png 1 1 R pb\n"
                    "practiceGroup c pL.png 1 1 L pc\nfeedbackms 40\ntimingLog 1\n"));
    EXPECT_EQ(seen, (Names{"title", "blank", "fix", "pL", "correct", "blank", "fix", "pR", "wrong", "blank", "fix", "pL",
                           "slow", "over", "blank", "fix", "L", "blank", "fix", "R", "empty"}));
    const auto files = Written();
    ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
    // practice..., practicetiming..., result..., timing..., all of one run.
    const std::string stem = files[2].substr(6);
    EXPECT_EQ(files, (Names{"practice" + stem, "practicetiming" + stem, "result" + stem, "timing" + stem}));
    const Names practice = Lines(files[0]);
    ASSERT_EQ(practice.size(), 4u);
    EXPECT_EQ(practice[0], "num,side,ans(L:0 R:1),rt");
    EXPECT_EQ(practice[1].rfind("1,pc,0,", 0), 0u);
    EXPECT_EQ(practice[2].rfind("2,pb,0,", 0), 0u);
    EXPECT_EQ(practice[3].rfind("3,pa,-1,", 0), 0u);
    EXPECT_EQ(Lines(files[2]).size(), 3u);
    EXPECT_EQ(LoggedScreens(files[1]), (Names{"blank", "fixation", "stimulus", "feedback", "blank", "fixation", "stimulus",
                                              "feedback", "blank", "fixation", "stimulus", "feedback"}));
    EXPECT_EQ(LoggedScreens(files[3]),
              (Names{"title", "instructions", "blank", "fixation", "stimulus", "blank", "fixation", "stimulus", "end"}));
    // The feedback stood as asked, and its line says so.
    const Names log = Lines(files[1]);
    EXPECT_EQ(log[4].rfind("1,feedback,40,", 0), 0u);
    EXPECT_EQ(log[1].find(",0,"), 9u) << "the practice log counts from its own trial 1's blank";
}

TEST_F(Session, ARoundBelowTheCriterionIsRepeatedUntilItIsMet) {
    // Trials pR then pL. Round 1: one of two wrong (50%); round 2: both right; then the main block.
    answers = "LL" "RL" "LR";
    ASSERT_TRUE(Run("practiceGroup a pL.png 1 1 L\npracticeGroup b pR.png 1 1 R\npracticeCriterion 100\n"
                    "practiceMaxRounds 4\nfeedbackms 5\n"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "again"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "over"), 1);
    EXPECT_EQ(p->practiceRoundsRun, 2);
    const auto texts = fake::TextsDrawn();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const fake::DrawnText& t) {
        return t.text.rfind(std::string(text::kPracticeAccuracy) + " 50%", 0) == 0;
    }));
    const auto files = Written();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Lines(files[0]).size(), 5u) << "both rounds' four trials";
}

TEST_F(Session, ACriterionNeverMetEndsPracticeAfterTheLastRound) {
    answers = "RRRRRR" "LR";
    ASSERT_TRUE(Run("practiceGroup a pL.png 1 2 L\npracticeCriterion 60\npracticeMaxRounds 3\nfeedbackms 5\n"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "again"), 2);
    EXPECT_EQ(p->practiceRoundsRun, 3);
    EXPECT_EQ(Lines(Written()[0]).size(), 7u);
}

TEST_F(Session, FeedbackInTheMainBlockAndRestsAfterEveryNthTrial) {
    answers = "LRLRL";
    ASSERT_TRUE(Run("repeat 3\nbreakEvery 2\nfeedback 1\nfeedbackms 5\ntimingLog 1\n"));
    // Six trials (L R, three times); rests after trials 2 and 4, none after the last.
    const Names trial_L{"blank", "fix", "L", "correct"}, trial_R{"blank", "fix", "R", "correct"};
    Names expected{"title"};
    for (int t = 1; t <= 6; ++t) {
        const Names& trial = t % 2 == 1 ? trial_L : trial_R;
        expected.insert(expected.end(), trial.begin(), trial.end());
        if (t == 2 || t == 4) expected.push_back("break");
    }
    // The sixth stimulus gets the default answer L: wrong for an R trial.
    expected[expected.size() - 1] = "wrong";
    expected.push_back("empty");
    EXPECT_EQ(seen, expected);
    const auto texts = fake::TextsDrawn();
    Names rests;
    for (const auto& t : texts) {
        if (t.text.rfind(text::kBreakTitle, 0) == 0) rests.push_back(t.text.substr(0, t.text.find(text::kTrialsUnit)));
    }
    EXPECT_EQ(rests, (Names{std::string(text::kBreakTitle) + "\n2 / 6 ", std::string(text::kBreakTitle) + "\n4 / 6 "}));
    const Names logged = LoggedScreens(Written()[1]);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "break"), 2);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "feedback"), 6);
}

// Locked to the refresh, the session's screens go up at vblanks like the others, and the log has
// their frames: the feedback's asked and shown, the rest's none (it ends on a key).
TEST_F(Session, LockedToTheRefreshTheSessionsScreensAreTooAndAreLogged) {
    fake::UseSimulatedRefresh(10000.0);  // 100 Hz
    StartFrameSync(*p);
    answers = "LR" "LR";
    ASSERT_TRUE(Run("askParticipant 1\npracticeGroup a pL.png 1 1 L\npracticeGroup b pR.png 1 1 R\nfeedbackms 50\n"
                    "breakEvery 1\nsyncToRefresh 1\ntimingLog 1\n"));
    const auto files = Written();
    ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
    // Every screen of both logs was handed to the display (the id's echo too, unlogged).
    EXPECT_GE(fake::HandOvers(), static_cast<int>(Lines(files[1]).size() + Lines(files[3]).size() - 2));
    for (const std::string& name : {files[1], files[3]}) {
        for (const std::string& line : Lines(name)) {
            if (line.rfind("trial,", 0) == 0) continue;
            SCOPED_TRACE(line);
            // Every screen went up at a vblank of the display.
            EXPECT_NE(line.find(",present,"), std::string::npos);
        }
    }
    // The feedback of 50 ms is 5 frames at 100 Hz, and stood exactly those.
    const Names practice = Lines(files[1]);
    const std::string feedback = practice[4];
    ASSERT_EQ(feedback.rfind("1,feedback,50,", 0), 0u) << feedback;
    std::vector<std::string> fields;
    std::istringstream cells(feedback + ",");
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    EXPECT_EQ(fields[11], "5");  // frames_asked
    EXPECT_EQ(fields[12], "5");  // frames_shown
    EXPECT_EQ(fields[13], "0");  // frames_missed
}

TEST_F(Session, TheSetupsImagesStandInsteadOfTheTexts) {
    answers = "LL-";
    ASSERT_TRUE(Run("repeat 2\nbreakEvery 1\nbreakImage rest-image.png\nfeedback 1\nfeedbackms 5\n"
                    "correctImage ok-image.png\nwrongImage no-image.png\nslowImage late-image.png\n"));
    EXPECT_EQ(seen, (Names{"title", "blank", "fix", "L", "ok-image", "rest-image", "blank", "fix", "R", "no-image",
                           "rest-image", "blank", "fix", "L", "late-image", "rest-image", "blank", "fix", "R", "no-image",
                           "empty"}));
    EXPECT_EQ(fake::LiveFonts(), 0) << "no text to show, so no font";
}

TEST_F(Session, TextColorOverridesTheContrastingDefault) {
    textColour = 0xFF0000;
    ASSERT_TRUE(Run("repeat 2\nbreakEvery 1\ntextColor 255 0 0\n"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "break"), 3);
    for (const fake::DrawnText& text : fake::TextsDrawn()) EXPECT_EQ(text.color, (plat::Color{255, 0, 0}));
}

}  // namespace
