// Reads setup.txt into lines of white-space-separated byte tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One line of setup.txt cut into tokens, in the order they stand.
using TokenLine = std::vector<std::string>;

// Appends the lines of "setup.txt" in the working directory; false when it cannot be opened.
bool ReadSetupFile(std::vector<TokenLine>& lines);

// The whole content of the named file as raw bytes; false when it cannot be opened. A read
// error ends the content like the end of the file.
bool ReadSetupBytes(const char* name, std::string* content);

// The same cutting applied to bytes already in memory (a whole file's content). When asked,
// `lineNumbers` gets the number (from 1) of each appended line in the file. Returns how many
// bytes were read: all of them, or those before a Ctrl-Z byte, which ends the input.
size_t AppendSetupLines(const char* bytes, size_t count, std::vector<TokenLine>& lines,
                        std::vector<uint32_t>* lineNumbers = nullptr);
