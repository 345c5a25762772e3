// Cutting setup.txt into token lines: line ends, white space, Ctrl-Z and pass-through bytes.
#include <gtest/gtest.h>

#include "setup/setup_reader.h"
#include "support/test_support.h"

namespace {

using Lines = std::vector<TokenLine>;

struct ReaderCase {
    const char* name;
    std::string bytes;
    Lines expected;
};

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, CutsBytesIntoTokenLines) {
    Lines lines;
    // Passing data() with size() instead of a C string keeps embedded NUL bytes in the input,
    // which the nul_is_an_ordinary_byte row depends on.
    AppendSetupLines(GetParam().bytes.data(), GetParam().bytes.size(), lines);
    EXPECT_EQ(lines, GetParam().expected);
}

const std::string kSjis = "\x8E\x8E\x8D\x73\x81\x40\x5C";  // 試行, an ideographic space, a 0x5C trail-like byte

// The rows show that a line with no bytes at all appends nothing, while a line holding only blanks
// or tabs appends an empty token line: "\n\n\n" gives no lines, but " \t \n" gives one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReaderCases,
    ::testing::Values(
        ReaderCase{"empty", "", {}},
        ReaderCase{"only_line_feeds", "\n\n\n", {}},
        ReaderCase{"only_crlf_pairs", "\r\n\r\n", {}},
        ReaderCase{"blanks_and_tabs_give_a_line_without_tokens", " \t \n", {{}}},
        ReaderCase{"last_line_without_line_feed", "a b\nc", {{"a", "b"}, {"c"}}},
        ReaderCase{"three_lines_with_an_empty_one", "blankms 500\n\nfixms 400 600\n",
                   {{"blankms", "500"}, {"fixms", "400", "600"}}},
        ReaderCase{"crlf_file", "blankms 500\r\n\r\nfixms 400 600\r\n", {{"blankms", "500"}, {"fixms", "400", "600"}}},
        ReaderCase{"mixed_white_space", "  \tkey\t \v\fvalue  \t", {{"key", "value"}}},
        ReaderCase{"lone_cr_separates_tokens", "a\rb\n", {{"a", "b"}}},
        ReaderCase{"cr_at_end_of_file_is_white_space", "a\r", {{"a"}}},
        ReaderCase{"utf8_bom_starts_the_first_token", "\xEF\xBB\xBFtopImage t.png\n", {{"\xEF\xBB\xBFtopImage", "t.png"}}},
        ReaderCase{"ctrl_z_ends_the_input_mid_line", "a 1\nb 2\x1A" "3\nc 4\n", {{"a", "1"}, {"b", "2"}}},
        ReaderCase{"ctrl_z_between_cr_and_lf", "a\r\x1A\nb\n", {{"a"}}},
        ReaderCase{"high_bytes_are_never_white_space", "label " + kSjis + "\xA0\x85\n", {{"label", kSjis + "\xA0\x85"}}},
        ReaderCase{"nul_is_an_ordinary_byte", std::string("a\0b c", 5), {{std::string("a\0b", 3), "c"}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& param) { return std::string(param.param.name); });

// The pre-filled "kept" line checks that a failed read leaves the caller's list exactly as it was,
// rather than clearing it.
TEST(ReadSetupFile, MissingFileIsFalseAndAppendsNothing) {
    testing_support::ScratchDirectory scratch;
    Lines lines{{"kept"}};
    EXPECT_FALSE(ReadSetupFile(lines));
    EXPECT_EQ(lines, (Lines{{"kept"}}));
}

TEST(ReadSetupFile, ReadsRawBytesAndAppendsToTheCallersList) {
    testing_support::ScratchDirectory scratch;
    // A Ctrl-Z at the start of a line ends the input, so "repeat 9" never appears. The high bytes
    // of kSjis reach the token unchanged, which shows the file is taken as raw bytes.
    testing_support::WriteBytes("setup.txt", "topImage t.png\r\nlabel " + kSjis + "\r\n\x1A" "repeat 9\r\n");
    Lines lines{{"kept"}};
    ASSERT_TRUE(ReadSetupFile(lines));
    EXPECT_EQ(lines, (Lines{{"kept"}, {"topImage", "t.png"}, {"label", kSjis}}));
}

// The file exists but is empty, so the result is still true even though nothing is appended; in
// these tests only a missing file gives false.
TEST(ReadSetupFile, EmptyFileIsTrue) {
    testing_support::ScratchDirectory scratch;
    testing_support::WriteBytes("setup.txt", "");
    Lines lines;
    EXPECT_TRUE(ReadSetupFile(lines));
    EXPECT_TRUE(lines.empty());
}

TEST(ReadSetupFile, LongLinesAndTokensHaveNoLimit) {
    testing_support::ScratchDirectory scratch;
    // A 200000-byte token checks that the reader does not cut or split long tokens at any fixed
    // size.
    const std::string longToken(200000, 'x');
    testing_support::WriteBytes("setup.txt", "label " + longToken + "\n");
    Lines lines;
    ASSERT_TRUE(ReadSetupFile(lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][1], longToken);
}

TEST(AppendSetupLines, NumbersEachLineAndTellsWhereCtrlZStopped) {
    const std::string bytes = "a 1\r\n\r\n  \nb\rc\n\n\nd\x1A" "e\nf\n";
    Lines lines;
    std::vector<uint32_t> numbers;
    const size_t read = AppendSetupLines(bytes.data(), bytes.size(), lines, &numbers);
    EXPECT_EQ(lines, (Lines{{"a", "1"}, {}, {"b", "c"}, {"d"}}));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3, 4, 7}));
    EXPECT_EQ(read, bytes.find('\x1A'));
    // With no Ctrl-Z, the whole input counts as read, so one byte returns 1; the numbers argument
    // can be left out.
    EXPECT_EQ(AppendSetupLines("x", 1, lines), 1u);
}

}  // namespace
