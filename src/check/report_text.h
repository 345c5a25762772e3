// The report's wording: numbers, plurals, setup texts made readable, message boxes, durations.
#pragma once

#include <cstdint>
#include <string>

#include "setup/setup_reader.h"
#include "stimuli/image_name.h"

namespace setup_check {

std::string Num(int64_t value);
std::string Plural(int64_t count, const char* one, const char* many);
// A text from the setup as readable UTF-8: as the system reads its bytes, with control bytes and
// bytes that make no character written as \xNN.
std::string Shown(const std::string& bytes);
std::string Quoted(const std::string& bytes);
std::string Joined(const TokenLine& line);
// Adds `word` to a list of words separated by blanks.
void AppendWord(std::string& list, const std::string& word);
char Lower(char c);
bool SameIgnoringCase(const std::string& a, const std::string& b);
// A message box as the report names it: its text and caption.
std::string Message(const char* text, const char* caption);
// Whole seconds, minutes and hours.
std::string Duration(int64_t ms);
// Why a group's file-name pattern is refused.
const char* RuleText(ImageNameRule rule);

}  // namespace setup_check
