// Scratch directories and whole-file I/O for the tests.
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

namespace testing_support {

// `previous_` is initialised first, from the current directory, so the destructor can return
// there.
ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path()) {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The steady-clock count and the process-wide counter together keep two guards made in the
    // same tick apart.
    path_ = std::filesystem::temp_directory_path() /
            ("rtp-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overloads keep the destructor from throwing. It steps back out before
    // removing, so the process is not left in a deleted directory.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& name, const std::string& bytes) {
    // The file is truncated, so its old content is replaced; write failures are not reported.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> FilesHere() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
        names.push_back(entry.path().filename().string());
    // Sorted because directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream file(ReadBytes(name));
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        // The added comma lets a trailing empty field count. For example, "a,,b" gives a, "", b,
        // "x," gives x and "", and an empty line gives one empty field.
        std::istringstream cells(line + ",");
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

}  // namespace testing_support
