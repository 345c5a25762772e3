// Reads setup.txt as raw bytes and cuts it into lines of tokens, identically on every platform.
#include "setup/setup_reader.h"

#include <cstdio>

namespace {

constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kEndOfText = 26;  // Ctrl-Z ends the input, as text-mode reading does

bool IsSetupSpace(unsigned char byte) {
    return byte == 32 || byte == 9 || byte == 11 || byte == 12 || byte == 13;
}

void AppendTokenLine(const std::string& line, std::vector<TokenLine>& lines) {
    TokenLine tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSetupSpace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t start = i;
        while (i < line.size() && !IsSetupSpace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) tokens.emplace_back(line, start, i - start);
    }
    lines.push_back(std::move(tokens));
}

}  // namespace

size_t AppendSetupLines(const char* bytes, size_t count, std::vector<TokenLine>& lines,
                        std::vector<uint32_t>* lineNumbers) {
    std::string line;
    uint32_t number = 1;
    auto append = [&] {
        if (line.empty()) return;
        AppendTokenLine(line, lines);
        if (lineNumbers != nullptr) lineNumbers->push_back(number);
    };
    size_t i = 0;
    for (; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == kEndOfText) break;
        // CR LF reads as LF; a CR on its own stays in the line.
        if (byte == kCarriageReturn && i + 1 < count && static_cast<unsigned char>(bytes[i + 1]) == kLineFeed)
            continue;
        if (byte == kLineFeed) {
            append();
            line.clear();
            ++number;
            continue;
        }
        line.push_back(static_cast<char>(byte));
    }
    append();
    return i;
}

bool ReadSetupBytes(const char* name, std::string* content) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    content->clear();
    char buffer[1 << 16];
    size_t got;
    // A read error ends the input like the end of the file: what was read still counts.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, got);
    std::fclose(file);
    return true;
}

bool ReadSetupFile(std::vector<TokenLine>& lines) {
    std::string content;
    if (!ReadSetupBytes("setup.txt", &content)) return false;
    AppendSetupLines(content.data(), content.size(), lines);
    return true;
}
