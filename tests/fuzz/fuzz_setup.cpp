// Fuzz target: arbitrary bytes as setup.txt, read, applied to a fresh Presenter and made into a trial table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <vector>

#include "model/records.h"
#include "setup/setup_keys.h"
#include "setup/setup_reader.h"
#include "stimuli/stimuli.h"

namespace {

// Trial tables up to this size are built for real; larger ones only cost time and memory here.
constexpr int64_t kBuiltTrials = 100'000;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_setup: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

bool IsSeparator(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f' || byte == '\r' || byte == '\n';
}

// Tokens are non-empty runs of bytes that neither separate tokens nor end lines or the file.
void CheckTokens(const std::vector<TokenLine>& lines) {
    for (const TokenLine& line : lines) {
        for (const std::string& token : line) {
            Check(!token.empty(), "empty token");
            for (const char c : token) {
                const auto byte = static_cast<unsigned char>(c);
                Check(!IsSeparator(byte) && byte != 26, "separator or Ctrl-Z inside a token");
            }
        }
    }
}

// The images of each group as loading them would leave them, without any file: null bitmaps.
// Returns repeat x images, or -1 when the counts are not ones the table can be built for.
int64_t LoadWithoutFiles(Setup& setup) {
    if (setup.repeat < 0) return -1;
    int64_t total = 0;
    for (const ImageGroup& group : setup.groups) {
        const int64_t count = int64_t{group.last} - group.first + 1;
        if (count < 0 || count > INT32_MAX) return -1;
        total += count;
        if (total > kMaxTrials) return -1;
    }
    const int64_t trials = total * setup.repeat;
    if (trials > kMaxTrials) return -1;
    if (total > kBuiltTrials || trials > kBuiltTrials) return kBuiltTrials + 1;
    for (ImageGroup& group : setup.groups) {
        group.imageCount = group.last - group.first + 1;
        group.images = new StimulusImage[static_cast<size_t>(group.imageCount)];
        for (int32_t k = 0; k < group.imageCount; ++k) group.images[k] = StimulusImage{nullptr, &group.condition};
    }
    return trials;
}

// Every image of every group stands in the table exactly `repeat` times.
void CheckTable(const Presenter& presenter) {
    std::map<const StimulusImage*, int32_t> seen;
    for (int32_t i = 0; i < presenter.trialCount; ++i) ++seen[presenter.trials[i].stimulus];
    size_t images = 0;
    for (const ImageGroup& group : presenter.setup.groups) {
        for (int32_t k = 0; k < group.imageCount; ++k) {
            const auto found = seen.find(&group.images[k]);
            const int32_t times = found == seen.end() ? 0 : found->second;
            Check(times == presenter.setup.repeat, "an image is not in the table repeat times");
        }
        images += static_cast<size_t>(group.imageCount);
    }
    Check(presenter.setup.repeat == 0 || seen.size() == images, "the table points outside the groups' images");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<TokenLine> lines;
    AppendSetupLines(reinterpret_cast<const char*>(data), size, lines);
    CheckTokens(lines);

    // As start-up leaves it before the setup: the client area of a full-HD screen, defaults.
    Presenter presenter;
    presenter.clientRect = plat::Rect{0, 0, 1920, 1080};
    presenter.imageWidth = 1920;
    presenter.imageHeight = 1080;
    presenter.stimulusRect = presenter.clientRect;
    const bool accepted = ApplySetupLines(presenter, lines);
    Check(accepted == !presenter.setup.groups.empty(), "accepted without a group, or refused with one");

    if (accepted) {
        const int64_t trials = LoadWithoutFiles(presenter.setup);
        if (trials < 0) {
            Check(!BuildTrialTable(presenter), "a table was built for counts beyond the limits");
            Check(presenter.trials == nullptr && presenter.trialCount == 0, "a refused table left an allocation");
        } else if (trials <= kBuiltTrials) {
            Check(BuildTrialTable(presenter), "a table within the limits was refused");
            Check(presenter.trialCount == trials, "the table has the wrong number of trials");
            CheckTable(presenter);
            ShuffleTrialTable(presenter);
            CheckTable(presenter);
        }
    }

    delete[] presenter.trials;
    presenter.trials = nullptr;
    ReleaseSetup(presenter.setup);
    return 0;
}
