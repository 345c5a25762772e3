// Reads setup.txt exactly as the program does and keeps what the report needs of it.
#include "report/run_setup.h"

#include "model/records.h"
#include "report/text_encoding.h"
#include "setup/setup_keys.h"
#include "setup/setup_reader.h"

namespace report {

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
    // The program keeps the groups bottom line first; the page lists them as the file does.
    const std::vector<ImageGroup>& groups = presenter.setup.groups;
    int64_t images = 0;
    bool countable = presenter.setup.repeat >= 0;
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        setup.groups.push_back(SetupGroup{group->condition, group->side});
        const int64_t count = int64_t{group->last} - group->first + 1;
        if (count < 0) countable = false;
        images += count < 0 ? 0 : count;
    }
    // The file as a whole says how its texts are written: a comment in Japanese counts too.
    setup.textsUtf8 = IsValidUtf8(bytes);
    setup.textsShiftJis = IsValidShiftJis(bytes);
    if (countable && setup.accepted) setup.trials = images * presenter.setup.repeat;
    const std::vector<ImageGroup>& practice = presenter.setup.practiceGroups;
    int64_t practiceImages = 0;
    bool practiceCountable = presenter.setup.practiceRepeat >= 0;
    for (auto group = practice.rbegin(); group != practice.rend(); ++group) {
        setup.practiceGroups.push_back(SetupGroup{group->condition, group->side});
        const int64_t count = int64_t{group->last} - group->first + 1;
        if (count < 0) practiceCountable = false;
        practiceImages += count < 0 ? 0 : count;
    }
    if (practiceCountable) setup.practiceTrials = practiceImages * presenter.setup.practiceRepeat;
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
