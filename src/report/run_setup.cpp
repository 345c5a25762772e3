// Reads setup.txt exactly as the program does and keeps what the report needs of it.
#include "report/run_setup.h"

#include "model/records.h"
#include "report/text_encoding.h"
#include "setup/setup_keys.h"
#include "setup/setup_reader.h"

namespace report {

namespace {

// The groups as the file lists them (the program keeps them bottom line first) into `listed`; the
// trials they make `repeat` times, or -1 when the counts make none.
int64_t ListGroups(const std::vector<ImageGroup>& groups, int32_t repeat, std::vector<SetupGroup>* listed) {
    int64_t images = 0;
    bool countable = repeat >= 0;
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        listed->push_back(SetupGroup{group->condition, group->side});
        const int64_t count = int64_t{group->last} - group->first + 1;
        if (count < 0) countable = false;
        images += count < 0 ? 0 : count;
    }
    return countable ? images * repeat : -1;
}

}  // namespace

RunSetup ReadRunSetup(const char* fileName) {
    RunSetup setup;
    std::string bytes;
    if (!ReadSetupBytes(fileName, &bytes)) return setup;
    setup.found = true;
    std::vector<TokenLine> lines;
    AppendSetupLines(bytes.data(), bytes.size(), lines);
    Presenter presenter;
    setup.accepted = ApplySetupLines(presenter, lines);
    setup.label = presenter.setup.label;
    // The file as a whole says how its texts are written: a comment in Japanese counts too.
    setup.textsUtf8 = IsValidUtf8(bytes);
    setup.textsShiftJis = IsValidShiftJis(bytes);
    const int64_t trials = ListGroups(presenter.setup.groups, presenter.setup.repeat, &setup.groups);
    if (setup.accepted) setup.trials = trials;
    setup.practiceTrials = ListGroups(presenter.setup.practiceGroups, presenter.setup.practiceRepeat, &setup.practiceGroups);
    setup.breakEvery = presenter.setup.breakEvery;
    return setup;
}

int32_t SideOfCondition(const RunSetup& setup, const std::string& condition) {
    int32_t side = kNoSuchCondition;
    for (const SetupGroup& group : setup.groups) {
        if (group.condition != condition) continue;
        if (side != kNoSuchCondition && side != group.side) return kSidesDisagree;
        side = group.side;
    }
    return side;
}

}  // namespace report
