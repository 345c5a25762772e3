// Counter, threads, wake-ups, calendar time, files and folders of the operating-system services.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

TEST(Counter, IsMonotonicAndCountsAtItsFrequency) {
    const int64_t frequency = plat::CounterFrequency();
    ASSERT_GT(frequency, 0);
    int64_t previous = plat::CounterNow();
    const int64_t start = previous;
    // Every one of 100000 back-to-back reads must be at least the one before it.
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = plat::CounterNow();
        ASSERT_GE(now, previous);
        previous = now;
    }
    // A sleep lasts at least as long as asked; only the lower bound is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int64_t elapsed = plat::CounterNow() - start;
    // Ticks divided by ticks per second give seconds; a 30 ms sleep must show at least 0.025 s,
    // leaving 5 ms of margin.
    EXPECT_GE(static_cast<double>(elapsed) / static_cast<double>(frequency), 0.025);
}

// Both fields are atomic because the started thread writes them and the test thread reads them.
struct ThreadProbe {
    std::atomic<int> calls{0};
    std::atomic<bool> sawArgument{false};
};

void ProbeEntry(void* argument) {
    ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
    // The priority switch and the yield run on the new thread; the test requires only that they
    // return.
    plat::SetCurrentThreadTimeCritical(true);
    plat::YieldThread();
    plat::SetCurrentThreadTimeCritical(false);
    // Let the starter reach JoinThread first, so that the join really waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set through the pointer that StartThread passed on, which shows the argument arrived.
    probe->sawArgument = true;
    probe->calls.fetch_add(1);
}

TEST(Threads, RunTheEntryWithItsArgumentAndJoinWaitsForTheEnd) {
    ThreadProbe probe;
    plat::ThreadHandle thread = plat::StartThread(ProbeEntry, &probe);
    ASSERT_NE(thread, nullptr);
    plat::JoinThread(thread);
    // Because the entry sleeps 20 ms before counting, seeing 1 here shows that JoinThread waited
    // for the entry to end.
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_TRUE(probe.sawArgument.load());
}

TEST(Calendar, LocalTimeOfNowIsAPlausibleDate) {
    const int64_t now = plat::CalendarSeconds();
    EXPECT_GT(now, 1700000000);  // after November 2023
    plat::LocalDateTime local{};
    ASSERT_TRUE(plat::ToLocalTime(now, &local));
    EXPECT_GE(local.year, 2023);
    EXPECT_GE(local.month, 1);
    EXPECT_LE(local.month, 12);
    EXPECT_GE(local.day, 1);
    EXPECT_LE(local.day, 31);
    EXPECT_LE(local.hour, 23);
    EXPECT_LE(local.minute, 59);
    // 60 is allowed for a leap second; hour, minute and second get no lower bound.
    EXPECT_LE(local.second, 60);
}

TEST(Files, ANewFileIsNeverOpenedTwiceAndKeepsWhatWasWritten) {
    testing_support::ScratchDirectory scratch;
    // Starting at true shows that a successful create writes false.
    bool nameTaken = true;
    plat::FileHandle file = plat::CreateNewFile("result.csv", &nameTaken);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(nameTaken);
    const std::string first = "1,a,0,345\r\n";
    const std::string second(100000, 'x');
    EXPECT_TRUE(plat::WriteToFile(file, first.data(), first.size()));
    EXPECT_TRUE(plat::WriteToFile(file, second.data(), second.size()));
    EXPECT_TRUE(plat::WriteToFile(file, "", 0));
    EXPECT_TRUE(plat::FlushFileToDisk(file));

    // Another create of the same name fails while the first is open, and after it was closed.
    bool takenWhileOpen = false;
    EXPECT_EQ(plat::CreateNewFile("result.csv", &takenWhileOpen), nullptr);
    EXPECT_TRUE(takenWhileOpen);
    EXPECT_TRUE(plat::CloseFile(file));
    bool takenAfterClose = false;
    EXPECT_EQ(plat::CreateNewFile("result.csv", &takenAfterClose), nullptr);
    EXPECT_TRUE(takenAfterClose);
    EXPECT_EQ(testing_support::ReadBytes("result.csv"), first + second);

    // A failure for another reason does not claim the name is taken.
    bool takenElsewhere = true;
    EXPECT_EQ(plat::CreateNewFile("no_such_directory/result.csv", &takenElsewhere), nullptr);
    // Started at true, so this shows the flag is cleared when the failure is not a name clash.
    EXPECT_FALSE(takenElsewhere);
}

// The marker thread's and the journal writer's sleep: a Wake before it sleeps ends the next sleep at once (never lost), a
// deadline is never woken before, and a Wake from another thread ends a sleep without one.
TEST(Waker, AWakeIsNeverLostAndADeadlineNeverComesEarly) {
    plat::WakerHandle waker = plat::CreateWaker();
    ASSERT_NE(waker, nullptr);
    const int64_t frequency = plat::CounterFrequency();
    plat::Wake(waker);
    plat::Wake(waker);  // two wakes before the sleep are one
    const int64_t far = plat::CounterNow() + 10 * frequency;
    // True means a wake ended the sleep, and it came before the distant deadline.
    EXPECT_TRUE(plat::SleepUntilWoken(waker, far));
    EXPECT_LT(plat::CounterNow(), far);
    // The single sleep above used up both wakes, so each of these sleeps runs to its deadline,
    // returns false and wakes no earlier than asked.
    for (int i = 0; i < 20; ++i) {
        const int64_t deadline = plat::CounterNow() + frequency / 500 + i * frequency / 10000;  // 2 to 4 ms
        EXPECT_FALSE(plat::SleepUntilWoken(waker, deadline));
        EXPECT_GE(plat::CounterNow(), deadline) << i;
    }
    EXPECT_FALSE(plat::SleepUntilWoken(waker, plat::CounterNow() - frequency));  // a deadline passed
    std::atomic<bool> woken{false};
    std::thread sleeper([&] {
        // With no deadline, only the Wake from the test thread can end this sleep.
        woken = plat::SleepUntilWoken(waker, plat::kNoDeadline);
    });
    // Gives the sleeper time to be asleep, so that the wake usually arrives during the sleep
    // rather than before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    plat::Wake(waker);
    sleeper.join();
    EXPECT_TRUE(woken);
    // Deleted only after the join, because the sleeper uses the waker until then.
    plat::DeleteWaker(waker);
}

TEST(Files, ARenameNeverReplacesAFileAndNamesTheWholeFile) {
    testing_support::ScratchDirectory scratch;
    testing_support::WriteBytes("a.tmp", "new");
    testing_support::WriteBytes("taken.csv", "earlier");
    bool taken = false;
    // The existing target makes the rename fail with taken set, and the target keeps its bytes.
    EXPECT_FALSE(plat::RenameToNewName("a.tmp", "taken.csv", &taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(testing_support::ReadBytes("taken.csv"), "earlier");
    EXPECT_TRUE(plat::RenameToNewName("a.tmp", "free.csv", &taken));
    EXPECT_FALSE(taken);
    // The source name is gone after a successful rename.
    EXPECT_EQ(testing_support::FilesHere(), (std::vector<std::string>{"free.csv", "taken.csv"}));
    EXPECT_EQ(testing_support::ReadBytes("free.csv"), "new");
    taken = true;
    // The source no longer exists; taken was reset to true just before, so this shows a missing
    // source is not reported as a clash.
    EXPECT_FALSE(plat::RenameToNewName("a.tmp", "other.csv", &taken));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(plat::RemoveFile("free.csv"));
    // The second removal fails because the file is already gone.
    EXPECT_FALSE(plat::RemoveFile("free.csv"));
    EXPECT_EQ(testing_support::FilesHere(), std::vector<std::string>{"taken.csv"});
}

TEST(Files, FoldersAreMadeWithTheirParentsAndFlushed) {
    testing_support::ScratchDirectory scratch;
    EXPECT_TRUE(plat::MakeFolder("data/share/rtpresenter"));
    // Making a folder that already exists also succeeds.
    EXPECT_TRUE(plat::MakeFolder("data/share/rtpresenter"));
    EXPECT_TRUE(std::filesystem::is_directory("data/share/rtpresenter"));
    bool taken = false;
    plat::FileHandle file = plat::CreateNewFile("data/share/rtpresenter/x.csv", &taken);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(plat::CloseFile(file));
    EXPECT_FALSE(plat::MakeFolder("data/share/rtpresenter/x.csv"));  // a file in the way
    // A path that runs through a file cannot be made.
    EXPECT_FALSE(plat::MakeFolder("data/share/rtpresenter/x.csv/sub"));
    EXPECT_TRUE(plat::FlushFolder(""));
    // Both the empty name and a name ending in '/' are accepted, while a folder that does not
    // exist is refused.
    EXPECT_TRUE(plat::FlushFolder("data/share/rtpresenter/"));
    EXPECT_FALSE(plat::FlushFolder("no_such_folder/"));
}

TEST(Files, FallbackFoldersAreTheProgramsSubfolderOfTheUsersFolders) {
    const std::vector<plat::SaveFolder> folders = plat::FallbackFolders("rtpresenter");
    ASSERT_FALSE(folders.empty());
    for (const plat::SaveFolder& folder : folders) {
        // The 11-letter name, a separator after it and at least one character before it make 13.
        // For example, "x/rtpresenter/" has 14.
        ASSERT_GE(folder.path.size(), 13u);
        EXPECT_TRUE(folder.path.back() == '/' || folder.path.back() == '\\') << folder.path;
        EXPECT_EQ(folder.path.substr(folder.path.size() - 12, 11), "rtpresenter") << folder.path;
        // The shown form ends in the name itself, without a separator.
        EXPECT_EQ(folder.shown.substr(folder.shown.size() - 11), "rtpresenter") << folder.shown;
    }
}

}  // namespace
