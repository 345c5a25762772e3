// Line by line writing shared by the run's files and the journal: plain decimal numbers, whole lines, flushed to disk.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// Appends a number in plain decimal, whatever the locale.
template <typename Number>
void AppendNumber(std::string& line, Number value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    line.append(digits, result.ptr);
}

// Hands whole lines to the system, or appends them to a text in memory. A line that does not fit
// (a full disk) is cut off again, so that the file ends with the last complete line and no half
// line can be read as data.
class LineWriter {
public:
    explicit LineWriter(plat::FileHandle file) : file_(file) {}
    explicit LineWriter(std::string* text) : text_(text) {}
    bool Write(const std::string& line) {
        if (text_ != nullptr) {
            text_->append(line);
            return true;
        }
        if (!plat::WriteToFile(file_, line.data(), line.size())) {
            plat::TruncateFile(file_, completeBytes_);
            return false;
        }
        completeBytes_ += line.size();
        return true;
    }

private:
    plat::FileHandle file_ = nullptr;
    std::string* text_ = nullptr;
    uint64_t completeBytes_ = 0;
};

// Flushes the file to disk and closes it: only data that reached the disk counts as saved.
inline bool FinishFile(plat::FileHandle file, bool written) {
    written = plat::FlushFileToDisk(file) && written;
    return plat::CloseFile(file) && written;
}
