// Reads setup.txt exactly as the program does and keeps what the report needs of it.
#include "report/run_setup.h"

#include "model/records.h"
#include "report/text_encoding.h"
#include "setup/setup_keys.h"
#include "setup/setup_reader.h"
#include "stimuli/stimuli.h"

namespace report {

RunSetup ReadRunSetup(const char* fileName) {
    std::string bytes;
    if (!ReadSetupBytes(fileName, &bytes)) return RunSetup{};
    return RunSetupOf(bytes);
}

RunSetup RunSetupOf(const std::string& bytes) {
    RunSetup setup;
    setup.found = true;
    std::vector<TokenLine> lines;
    AppendSetupLines(bytes.data(), bytes.size(), lines);
    Presenter presenter;
    setup.accepted = ApplySetupLines(presenter, lines);
    setup.label = presenter.setup.label;
    // The program keeps the groups bottom line first; the page lists them as the file does.
    for (const auto* list : {&presenter.setup.groups, &presenter.setup.practiceGroups}) {
        std::vector<SetupGroup>& listed = list == &presenter.setup.groups ? setup.groups : setup.practiceGroups;
        for (auto group = list->rbegin(); group != list->rend(); ++group) {
            listed.push_back(SetupGroup{group->condition, group->side});
        }
    }
    // The file as a whole says how its texts are written: a comment in Japanese counts too.
    setup.textsUtf8 = IsValidUtf8(bytes);
    setup.textsShiftJis = IsValidShiftJis(bytes);
    // The program's own counts, with their limits: counts it refuses make no run.
    if (setup.accepted) setup.trials = TrialCountOf(presenter.setup);
    setup.practiceTrials = PracticeCountOf(presenter.setup);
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
