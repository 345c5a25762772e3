// rtpresenter-check: reads a setup as the program does and reports what the program will make of it.
#pragma once

#include <string>

#include "platform/console.h"

// Exit codes of the check.
inline constexpr int kCheckReady = 0;       // the program would run every trial without a message
inline constexpr int kCheckMessages = 1;    // the program would show at least one error message
inline constexpr int kCheckCannotRun = 2;   // the setup named could not be read

// Checks the setup at `place` (whose folder EnterSetupFolder made the working directory): every
// line, the experiment, every image (loaded with the program's decoder), the result file and
// the messages the program would show. Appends the report (UTF-8) and returns the exit code.
int CheckSetup(const plat::SetupPlace& place, std::string* report);

// The file at `place` is a run's journal: writes its result file (and timing log) beside it, in the
// program's format under a name that says the run did not end, and removes it. 0 when written, 1
// when it could not be, 2 when it is no journal.
int RecoverJournalHere(const plat::SetupPlace& place, std::string* report);
