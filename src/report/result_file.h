// Reads a result file: its header and one trial per line, from the right, so that a comma inside
// a condition text (written unquoted) cannot shift the columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct ResultTrial {
    int32_t number;         // from 1
    std::string condition;  // bytes as written
    int32_t answer;         // 0 left, 1 right, -1 no response
    uint32_t rtMs;
};

struct ResultFile {
    std::string label;  // the header's second column, bytes as written
    std::vector<ResultTrial> trials;
    bool cutShort = false;          // the last line has no line end
    bool lastLineLeftOut = false;   // ... and was incomplete, so it is not counted
    bool byteOrderMark = false;     // an editor added one; the program never writes it
    size_t commaTrials = 0;         // trials whose condition holds a comma
};

// False with a message for the user when `bytes` are not a result file.
bool ReadResultFile(std::string_view bytes, ResultFile* out, std::string* error);

// What a file's bytes look like, for the messages: the start of a line, printable.
std::string Excerpt(std::string_view line);

// Splits the bytes into lines at LF, a CR before it removed. *cutShort: the last line has no LF.
std::vector<std::string_view> SplitLines(std::string_view bytes, bool* cutShort);

// A decimal number of at most `maxValue` (and 18 digits) with an optional leading minus when `allowMinus`.
bool ParseInteger(std::string_view text, bool allowMinus, int64_t maxValue, int64_t* value);

}  // namespace report
