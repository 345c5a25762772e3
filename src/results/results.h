// The dated comma-separated result file of a run.
#pragma once

#include <string>

#include "model/records.h"

// Writes the result file in the working directory; false when it was not completely written
// and flushed to disk. *usedName, if given, receives the file's name (empty when none was made).
bool WriteResults(const Presenter& presenter, std::string* usedName = nullptr);

// "resultYYYYMMDD_HHMM_SS.csv"; with a participant's id "result_<id>_YYYYMMDD_HHMM_SS.csv", so
// that the files sort by participant. Every file of the run is named after it.
std::string ResultFileName(const plat::LocalDateTime& time, const std::string& participant = std::string());

// Creates the file under `baseName`, or under the name with _2, _3, ... before ".csv" when
// that is taken; never opens an existing file. *usedName receives the name created.
plat::FileHandle CreateResultFile(const std::string& baseName, std::string* usedName);

// Writes the header and one line per trial, each handed to the system as it is formatted.
bool WriteResultLines(const Presenter& presenter, plat::FileHandle file);
// The same for any table of trials under the label's header (the practice file's).
bool WriteTrialLines(const std::string& label, const Trial* trials, int32_t count, plat::FileHandle file);
