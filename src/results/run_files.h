// The files a session adds beside the result file: the practice file (and its timing log), named
// after the result file, and the folder's record of which participants' ids were used.
#pragma once

#include <string>
#include <vector>

#include "model/records.h"

// What the result file's name becomes for another file of the run: `prefix` and what follows
// "result" in it (same id, date, time and suffix); empty when the name does not start so.
std::string SiblingName(const std::string& resultName, const std::string& prefix);
// "practice..." beside "result...".
std::string PracticeFileName(const std::string& resultName);
// "practicetiming..." beside "result...".
std::string PracticeTimingName(const std::string& resultName);

// Writes the practice block's answers, every round run in order, in the result file's format,
// beside the result file (never over an existing file), flushed to disk. False when it was not.
bool WritePracticeFile(const Presenter& presenter, const std::string& resultName);

// Whether `names` (a folder's) hold a result or practice file of participant `id`, in any case
// (the names of a Windows folder do not tell case apart).
bool ParticipantUsed(const std::vector<std::string>& names, const std::string& id);
// The id in a file name "result_<id>_YYYYMMDD_HHMM_SS....", or empty when it has none.
std::string ParticipantOfName(const std::string& name);
