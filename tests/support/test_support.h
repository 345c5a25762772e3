// Small helpers shared by the tests: a scratch working directory and whole-file I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

// Colours written as 0x00RRGGBB, which keeps tables of expected pixels short.
inline plat::Color ColorOf(uint32_t rgb) {
    return plat::Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
}
inline uint32_t RgbOf(plat::Color color) {
    return static_cast<uint32_t>(color.red) << 16 | static_cast<uint32_t>(color.green) << 8 | color.blue;
}

// Makes a fresh empty directory the working directory for the guard's lifetime.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

void WriteBytes(const std::string& name, const std::string& bytes);
std::string ReadBytes(const std::string& name);
// File names in the working directory, sorted.
std::vector<std::string> FilesHere();
// A file of comma-separated lines (CR LF or LF), each cut into its fields.
std::vector<std::vector<std::string>> CsvRows(const std::string& name);

}  // namespace testing_support
