// Files written whole: under a temporary name, flushed to the disk, then renamed into their own
// name, so that a file under that name is complete or absent, never empty or cut short. And the
// places a run's files may go: the working directory, then the fallback folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "results/csv_lines.h"

// A folder for the run's files: `folder` as the file functions take names ("" the working
// directory; otherwise ending with the separator), `shown` in UTF-8 for messages ("" the
// working directory).
struct SavePlace {
    std::string folder;
    std::string shown;
};

// The subfolder of the user's folders that takes the files the working directory does not.
inline constexpr const char* kFallbackFolderName = "rtpresenter";

// The working directory, then the system's fallback folders.
std::vector<SavePlace> SavePlaces();
// Creates the place's folder when it is missing; false when there is none to be had.
bool ReadyPlace(const SavePlace& place);
// What to show of a file `name` in `place`: its name in the working directory, its whole path elsewhere.
std::string ShownPath(const SavePlace& place, const std::string& name);

// "x.csv" with a number n >= 2: "x_n.csv".
std::string NumberedName(const std::string& name, int number);

// Writes a file whole into `place`: `write` fills a new temporary file, which is flushed to the
// disk and renamed to `name`, or, with `numbered`, to the first free of `name`, its _2, _3, ...
// when taken; the folder's entry is flushed last. A failure before the rename removes the
// temporary file and nothing carries the name; false too when the folder could not be flushed
// after it. *savedName receives the name given.
bool SaveFileWhole(const SavePlace& place, const std::string& name, bool numbered,
                   const std::function<bool(LineWriter&)>& write, std::string* savedName);
