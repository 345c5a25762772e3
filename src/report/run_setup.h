// The setup.txt beside a result file, read with the program's own reader and keys: each group's
// condition and side, the label and the number of trials the setup makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace report {

struct SetupGroup {
    std::string condition;  // bytes
    int32_t side;           // 0 L, 1 R, -1 any other letter
};

struct RunSetup {
    bool found = false;
    bool accepted = false;  // at least one imageGroup line
    std::string label;
    std::vector<SetupGroup> groups;  // in the order of the lines of the file
    int64_t trials = -1;             // images x repeat; -1 when the program refuses the counts
    std::vector<SetupGroup> practiceGroups;  // practiceGroup lines, in the order of the file
    int64_t practiceTrials = -1;     // one practice round's trials; -1 when the program refuses the counts
    int32_t breakEvery = 0;          // a rest after every this many trials (0: none)
    bool textsUtf8 = true;           // the whole file's bytes are UTF-8
    bool textsShiftJis = true;       // ... or Shift-JIS
};

// Reads the named file (as the C library opens names); found is false when it cannot be opened.
RunSetup ReadRunSetup(const char* fileName);
// The same from the file's bytes.
RunSetup RunSetupOf(const std::string& bytes);

// The side of a condition text: 0 or 1 when every group with that condition has that side,
// -1 for any other letter, -2 when none has it, -3 when groups disagree.
inline constexpr int32_t kNoSuchCondition = -2;
inline constexpr int32_t kSidesDisagree = -3;
int32_t SideOfCondition(const RunSetup& setup, const std::string& condition);

}  // namespace report
