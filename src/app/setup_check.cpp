// The setup check: the program's own reader, keys, loading order and decoder, and a report in
// plain English of what the program will make of the setup.
#include "app/setup_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "model/records.h"
#include "model/texts.h"
#include "run/frame_clock.h"
#include "run/trial_sequence.h"
#include "setup/setup_keys.h"
#include "setup/setup_reader.h"
#include "stimuli/image_name.h"
#include "stimuli/stimuli.h"

namespace {

// ---- Texts --------------------------------------------------------------------------------

std::string Num(int64_t value) { return std::to_string(value); }

// Picks the noun by exact count: 1 gives "1 image", while 0 and 2 give "0 images" and "2 images".
// Negative counts also take the plural.
std::string Plural(int64_t count, const char* one, const char* many) {
    return Num(count) + " " + (count == 1 ? one : many);
}

// Length of the UTF-8 sequence that starts at `at`, or 0 when it is not a valid one.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
    // The lead byte alone fixes the length at 2, 3 or 4. Any other lead, ASCII and continuation
    // bytes included, gives 0, and the caller escapes it. The sequence must also fit inside the
    // text, and each following byte must lie in the continuation range, or the result is 0.
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (next < 0x80 || next > 0xBF) return 0;
    }
    return length;
}

// A text from the setup as readable UTF-8: as the system reads its bytes, with control bytes and
// bytes that make no character written as \xNN.
std::string Shown(const std::string& bytes) {
    // The text is converted first, so the byte tests below always run on UTF-8, whatever the
    // system's code page. For example, a tab comes out as the four characters \x09 and a DEL byte
    // as \x7F.
    const std::string text = plat::SystemTextToUtf8(bytes);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(text[i++]);
            continue;
        }
        // A byte below 0x80 that reaches here is a control byte or DEL and never starts a
        // sequence, so it goes straight to the escape.
        const size_t length = byte >= 0x80 ? Utf8SequenceAt(text, i) : 0;
        if (length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // The escape is a backslash, an x and two hex digits: four characters plus the terminator
        // fit in 8 bytes.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
        ++i;
    }
    return out;
}

// Wraps the shown text in double quotes. Quotes inside the text are left as they are.
std::string Quoted(const std::string& bytes) {
    std::string out(1, '"');
    out.append(Shown(bytes));
    out.push_back('"');
    return out;
}

// Shows a line's tokens with one blank between each pair, each token passed through Shown.
std::string Joined(const TokenLine& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.append(Shown(line[i]));
    }
    return out;
}

// Lowers ASCII letters only. Every byte outside A-Z stays as it is, UTF-8 bytes included, so the
// case-blind comparisons here fold only ASCII letters.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal length is tested first because this form of std::equal reads b only as far as a's length,
// so a longer b would otherwise match.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Renders a message box as its text followed by its caption, the form every predicted message
// takes in the report.
std::string Message(const char* text, const char* caption) {
    return std::string(text) + " (caption \"" + caption + "\")";
}

// Rounds to the nearest second first: 59 499 ms gives 59 s, and 59 500 ms gives 60 s, shown as "1
// min 0 s". From an hour up the seconds are dropped: 3 725 000 ms is 3725 s, shown as "1 h 2 min".
std::string Duration(int64_t ms) {
    const int64_t seconds = (ms + 500) / 1000;
    if (seconds < 60) return Num(seconds) + " s";
    if (seconds < 3600) return Num(seconds / 60) + " min " + Num(seconds % 60) + " s";
    return Num(seconds / 3600) + " h " + Num(seconds / 60 % 60) + " min";
}

// ---- Keys: near misses and comment lines --------------------------------------------------

// Edits (insert, delete, replace, swap two neighbours) between two texts, letters compared
// without case.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i bytes of a and the first j bytes of b. Row and
    // column 0 hold pure deletions and insertions. For example, "shufle" against "shuffle" gives 1
    // (one insertion).
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of two neighbouring letters costs one edit, counted from two cells back, so
            // "fixsm" against "fixms" gives 1 instead of 2 replacements.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The key an unknown first token was probably meant to be: one that differs only in case, by a
// letter or two, or that the token starts with before a ':' or '='.
const SetupKey* NearMiss(const std::string& token, std::string* how) {
    // First pass: a token that starts with a key's name in any case, followed directly by ':' or
    // '=', is taken as that key written with a separator. For example, "repeat=2" matches repeat,
    // and the one separator byte is quoted back in the hint. The size test keeps the index in
    // range.
    for (const SetupKey& key : SetupKeys()) {
        const std::string name = key.name;
        if (token.size() > name.size() && (token[name.size()] == ':' || token[name.size()] == '=') &&
            SameIgnoringCase(token.substr(0, name.size()), name)) {
            *how = "key and values are separated by blanks, not by \"" + token.substr(name.size(), 1) + "\"";
            return &key;
        }
    }
    // Only tokens of 3 to 20 bytes are matched by distance. Shorter or longer unknown tokens get
    // no suggestion.
    if (token.size() < 3 || token.size() > 20) return nullptr;
    const SetupKey* best = nullptr;
    // Starting the best distance at 3 keeps only keys within two edits. The strict "<" lets the
    // first key in SetupKeys order win a tie, and a case-blind equal name (distance 0) beats every
    // other key.
    size_t bestDistance = 3;
    for (const SetupKey& key : SetupKeys()) {
        const size_t distance = SameIgnoringCase(token, key.name) ? 0 : EditDistance(token, key.name);
        if (distance < bestDistance) {
            best = &key;
            bestDistance = distance;
        }
    }
    // Distance 0 comes only from SameIgnoringCase, so the hint names case. Any other distance left
    // here is 1 or 2.
    if (best != nullptr) *how = bestDistance == 0 ? "keys are case-sensitive" : "a letter or two differ";
    return best;
}

// A first token that starts with anything but a letter reads as a note to the reader.
bool CommentLike(const std::string& token) {
    // Reads token[0] without a length check. It is called with the first token of a non-empty line
    // or with a value past the count. Digits, '#', '/' and any byte from 128 up all make the token
    // comment-like.
    const char c = token[0];
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";

// rfind starting at position 0 can match only at the very start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// minTokens counts the key itself, hence the minus one: a key with minTokens 4 takes 3 values. A
// key with no upper bound reads "at least"; any other key has its minimum described as an exact
// count.
std::string TokenCountRule(const SetupKey& key) {
    const size_t least = key.minTokens - 1;
    if (key.maxTokens == kAnyTokenCount) return "at least " + Plural(static_cast<int64_t>(least), "value", "values");
    return "exactly " + Plural(static_cast<int64_t>(least), "value", "values");
}

// ---- Images -------------------------------------------------------------------------------

struct ImageFacts {
    // Examine fills this in stages. First it records whether the file was found. Then it records
    // the size and header facts from Identify. Last come the decoder's result and the count of
    // translucent pixels. The declared sizes stay -1 when the format is not one whose header is
    // read here, or when too few bytes were read.
    bool found = false;
    uint64_t bytes = 0;
    std::string format;  // from the first bytes; empty when none the check knows
    bool startsWithText = false;
    int64_t declaredWidth = -1;
    int64_t declaredHeight = -1;
    bool decoded = false;
    int32_t width = 0;
    int32_t height = 0;
    int64_t translucent = 0;  // pixels that are not fully opaque
    std::string caseHint;     // a file whose name differs only in case
};

// The header fields are assembled byte by byte, so the result does not depend on the machine's own
// byte order.
uint32_t BigEndian32(const unsigned char* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t LittleEndian16(const unsigned char* p) { return uint32_t{p[1]} << 8 | p[0]; }
uint32_t LittleEndian32(const unsigned char* p) { return LittleEndian16(p + 2) << 16 | LittleEndian16(p); }

// What kind of file this is, to explain a file the decoder refused; deciding is the decoder's.
void Identify(const unsigned char* head, size_t got, ImageFacts& facts) {
    // is() compares the magic bytes at an offset and never reads past the bytes actually read, so
    // a short file simply matches nothing. The explicit length lets magic strings hold NUL bytes.
    auto is = [&](const char* magic, size_t length, size_t at = 0) {
        return got >= at + length && std::equal(head + at, head + at + length, reinterpret_cast<const unsigned char*>(magic));
    };
    if (is("\x89PNG\r\n\x1A\n", 8)) {
        facts.format = "PNG";
        // The width and height sit at offsets 16 and 20 and take 4 bytes each, so 24 bytes must
        // have been read.
        if (got >= 24) {
            facts.declaredWidth = BigEndian32(head + 16);
            facts.declaredHeight = BigEndian32(head + 20);
        }
    } else if (is("GIF87a", 6) || is("GIF89a", 6)) {
        facts.format = "GIF";
        if (got >= 10) {
            facts.declaredWidth = LittleEndian16(head + 6);
            facts.declaredHeight = LittleEndian16(head + 8);
        }
    } else if (is("BM", 2)) {
        facts.format = "BMP";
        if (got >= 26) {
            // These fields are signed 32-bit values. A negative value, as in a bitmap stored top
            // down, is taken by its magnitude.
            facts.declaredWidth = std::abs(static_cast<int64_t>(static_cast<int32_t>(LittleEndian32(head + 18))));
            facts.declaredHeight = std::abs(static_cast<int64_t>(static_cast<int32_t>(LittleEndian32(head + 22))));
        }
    } else if (is("\xFF\xD8\xFF", 3)) {
        facts.format = "JPEG";
    } else if (is("II*\0", 4) || is("MM\0*", 4)) {
        facts.format = "TIFF";
    } else if (is("RIFF", 4) && is("WEBP", 4, 8)) {
        facts.format = "WebP";
    } else if (is("\0\0\1\0", 4)) {
        facts.format = "ICO";
    } else if (is("\xD7\xCD\xC6\x9A", 4)) {
        facts.format = "WMF";
    } else if (got > 0) {
        // When no magic matches, the file counts as text if every byte read is a tab, newline,
        // carriage return, printable ASCII, or any byte from 128 up. The NOT DECODED message uses
        // this.
        facts.startsWithText = std::all_of(head, head + got, [](unsigned char c) { return c == 9 || c == 10 || c == 13 || (c >= 32 && c < 127) || c >= 128; });
    }
}

// A file in the same folder whose name differs from `path` only in case (ASCII names only).
std::string CaseVariant(const std::string& path) {
    // Names with any byte outside 1-126 get no hint, since SameIgnoringCase folds ASCII letters
    // only.
    if (!std::all_of(path.begin(), path.end(), [](char c) { return c > 0 && c < 127; })) return std::string();
    const std::filesystem::path wanted(path);
    std::filesystem::path folder = wanted.parent_path();
    // A bare file name has no parent path, so the current folder is searched instead.
    if (folder.empty()) folder = ".";
    const std::string leaf = wanted.filename().string();
    std::error_code error;
    // The error_code overloads end the scan quietly. An unreadable folder yields no hint instead
    // of throwing.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::u8string name = entry->path().filename().u8string();
        const std::string bytes(name.begin(), name.end());
        // A name equal to the leaf byte for byte is skipped. The first name that differs only in
        // case, in the iterator's order, is returned.
        if (bytes != leaf && SameIgnoringCase(bytes, leaf)) return bytes;
    }
    return std::string();
}

// Pixels that come out different over black and over white: they are not fully opaque.
int64_t TranslucentPixels(const char* path, int32_t width, int32_t height) {
    // The file is decoded twice, once composited over black and once over white. A fully opaque
    // pixel comes out the same in both.
    plat::BitmapHandle overBlack = plat::DecodeImageFile(path, plat::Color{0, 0, 0});
    plat::BitmapHandle overWhite = plat::DecodeImageFile(path, plat::Color{255, 255, 255});
    plat::SurfaceHandle black = plat::CreateCompatibleSurface(nullptr);
    plat::SurfaceHandle white = plat::CreateCompatibleSurface(nullptr);
    int64_t count = 0;
    // If either decode or either surface fails, the count stays 0 and the file reads as opaque.
    // The releases below run in every case.
    if (overBlack != nullptr && overWhite != nullptr && black != nullptr && white != nullptr) {
        plat::SelectBitmap(black, overBlack);
        plat::SelectBitmap(white, overWhite);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                plat::Color a{};
                plat::Color b{};
                // A pixel that cannot be read from both surfaces is not counted.
                if (plat::ReadPixelForTest(black, x, y, &a) && plat::ReadPixelForTest(white, x, y, &b) && a != b) ++count;
            }
        }
    }
    plat::DeleteSurface(black);
    plat::DeleteSurface(white);
    plat::DeleteBitmap(overBlack);
    plat::DeleteBitmap(overWhite);
    return count;
}

// The file is opened only to read its first 64 bytes and its size. A missing file gets its case
// hint and returns with found false, and nothing is decoded.
ImageFacts Examine(const std::string& path) {
    ImageFacts facts;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        facts.caseHint = CaseVariant(path);
        return facts;
    }
    facts.found = true;
    unsigned char head[64];
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    // When ftell fails or reports 0, the count of bytes read is used instead, so an empty file
    // gives 0 and Describe reports it as empty.
    facts.bytes = size > 0 ? static_cast<uint64_t>(size) : got;
    Identify(head, got, facts);
    // Exactly the program's load: the decoder over the button-face colour.
    plat::BitmapHandle bitmap = LoadImageFile(path.c_str());
    if (bitmap == nullptr) return facts;
    facts.decoded = true;
    plat::BitmapSize(bitmap, &facts.width, &facts.height);
    plat::DeleteBitmap(bitmap);
    // The size the decoder reported bounds the loops, so they cover exactly the bitmap the program
    // would show.
    facts.translucent = TranslucentPixels(path.c_str(), facts.width, facts.height);
    return facts;
}

// ---- The check ----------------------------------------------------------------------------

struct Box {
    // One message box the program is predicted to show: its text and caption, plus the reason the
    // report gives for it.
    const char* text;
    const char* caption;
    std::string why;
};

// One image the program loads, in its loading order.
struct ImageStep {
    std::string role;           // "title image (topImage)", "group "left" image 3"
    size_t group = SIZE_MAX;    // index into the groups, for group images
    int32_t number = 0;         // image number, for group images
    std::string path;           // the file name
    bool named = true;          // false: no file can be named (NUL byte, refused pattern, empty path)
    std::string whyUnnamed;
    // Points into Check::examined. A std::map keeps its nodes in place as entries are added, so
    // every step that shares a path shares one ImageFacts.
    const ImageFacts* facts = nullptr;
    bool loads = false;         // the program's load succeeds
};

// ImageNameRule::None falls through to the empty text.
const char* RuleText(ImageNameRule rule) {
    switch (rule) {
        case ImageNameRule::NulByte: return "it holds a NUL byte";
        case ImageNameRule::OneConversion: return "it has more than one conversion; only one number goes into a name";
        case ImageNameRule::Unfinished: return "a % is not followed by a conversion letter (write %% for a percent sign)";
        case ImageNameRule::NotAnIntegerConversion:
            return "only integer conversions (d i u o x X, with flags, width, precision and length letters) are allowed";
        case ImageNameRule::WidthTooLarge: return "a width or precision is above 255";
        case ImageNameRule::NameTooLong: return "the file name would be longer than 255 bytes";
        case ImageNameRule::None: break;
    }
    return "";
}

// Holds one check's state. CheckSetup first fills lines, lineNumbers and outcomes, which share one
// index, and the applied presenter. WalkImages then fills steps and firstFailure, which
// ReportImages and ReportVerdict read. Every Report method adds its findings to warnings.
struct Check {
    // These are references to CheckSetup's arguments, so a Check must not outlive that call.
    const plat::SetupPlace& place;
    std::string& out;
    std::string content;
    std::vector<TokenLine> lines;
    std::vector<uint32_t> lineNumbers;
    std::vector<SetupLineOutcome> outcomes;
    // A whole Presenter, used only so that the program's own ApplySetupLines can be run on it. Its
    // setup is released at the end of CheckSetup.
    Presenter presenter;
    bool accepted = false;
    std::vector<size_t> groupLines;  // the line index of each group
    std::map<std::string, ImageFacts> examined;
    std::vector<ImageStep> steps;
    // SIZE_MAX means either that no image failed, or that failures came only after the counts were
    // refused.
    size_t firstFailure = SIZE_MAX;  // index into steps of the image at which the program stops
    bool countsRefused = false;
    int64_t trials = 0;
    int warnings = 0;

    explicit Check(const plat::SetupPlace& where, std::string& report) : place(where), out(report) {}

    // Lines are indented by two blanks by default. Per-line findings use 6 and sub-items use 4.
    void Say(const std::string& text, int indent = 2) { out += std::string(static_cast<size_t>(indent), ' ') + text + "\n"; }
    void Heading(const std::string& text) { out += "\n" + text + "\n"; }

    // A key counts as set when any applied line names it, shadowed or not. Only when no line
    // applies it is the default in force.
    bool Defaulted(const char* key) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (outcomes[i].applied && outcomes[i].key != nullptr && std::string(outcomes[i].key->name) == key) return false;
        }
        return true;
    }
    // Names the line whose value is in force: the applied line that no other line replaced. When
    // no line applies the key, the result is "default".
    std::string Source(const char* key) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (outcomes[i].applied && outcomes[i].key != nullptr && std::string(outcomes[i].key->name) == key &&
                outcomes[i].replacedBy == SIZE_MAX)
                return "line " + Num(lineNumbers[i]);
        }
        return "default";
    }

    void ReportLines();
    void ReportLine(size_t index);
    void ReportValues(const SetupKey& key, const TokenLine& line);
    void ReportExperiment();
    void ReportFrames();
    void WalkImages();
    void ReportImages();
    std::string Describe(const ImageStep& step) const;
    bool ReportResultFile();
    int ReportVerdict(bool saveFails);
    bool ImageAreaSet() const { return !Defaulted("imageSize"); }
};

void Check::ReportLines() {
    Heading("Lines of " + place.fileName);
    uint32_t expected = 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint32_t number = lineNumbers[i];
        if (number > expected) {
            Say(number - expected == 1 ? "line " + Num(expected) + ": empty, ignored"
                                       : "lines " + Num(expected) + "-" + Num(number - 1) + ": empty, ignored");
        }
        ReportLine(i);
        expected = number + 1;
    }
    if (lines.empty()) Say("(no lines)");
}

void Check::ReportLine(size_t index) {
    const TokenLine& line = lines[index];
    const SetupLineOutcome& outcome = outcomes[index];
    const std::string where = "line " + Num(lineNumbers[index]) + ": ";
    if (line.empty()) {
        Say(where + "(blanks only), ignored");
        return;
    }
    const std::string& first = line[0];
    const bool marked = index == 0 && lineNumbers[0] == 1 && StartsWith(first, kUtf8Mark);
    // The mark is invisible; it is shown by name.
    Say(where + (marked ? "<byte-order mark>" + Joined(TokenLine{first.substr(3)}) + (line.size() > 1 ? " " : "") +
                              Joined(TokenLine(line.begin() + 1, line.end()))
                        : Joined(line)));
    // The reader recognised no key. Causes are tried from the most specific to the least: a
    // byte-order mark, then UTF-16, then a comment, and last a near miss.
    if (outcome.key == nullptr) {
        if (marked) {
            const std::string rest = first.substr(3);
            // The 3 mark bytes are cut off and the rest is looked up. If the rest is a real key,
            // the mark hid it. Otherwise the line was no key anyway and only a note is given,
            // though it still counts as a finding.
            const SetupKey* meant = FindSetupKey(rest);
            ++warnings;
            if (meant != nullptr) {
                Say("IGNORED: the file starts with a UTF-8 byte-order mark, which sticks to the key: \"" + rest +
                        "\" is not recognised. Save the file without BOM (\"ANSI\" or \"UTF-8\", not \"UTF-8 with BOM\").",
                    6);
            } else {
                Say("note: the file starts with a UTF-8 byte-order mark, which sticks to the first word of this line; "
                    "harmless here, but save the file without BOM (\"ANSI\" or \"UTF-8\") to be safe.",
                    6);
            }
            return;
        }
        // A UTF-16 file starts with one of these two-byte marks. The program then finds no key
        // anywhere, so the first line carries the cause for the whole file.
        if (index == 0 && lineNumbers[0] == 1 && (StartsWith(first, "\xFF\xFE") || StartsWith(first, "\xFE\xFF"))) {
            ++warnings;
            Say("IGNORED: the file is saved as UTF-16 (\"Unicode\"): the program finds no key in it. "
                "Save it as \"ANSI\" or \"UTF-8\".", 6);
            return;
        }
        // Comment-like lines are not counted as findings; unknown keys that start with a letter
        // are.
        if (CommentLike(first)) {
            Say("ignored: not a key (a comment)", 6);
            return;
        }
        ++warnings;
        std::string how;
        const SetupKey* meant = NearMiss(first, &how);
        if (meant != nullptr) {
            Say("IGNORED: unknown key " + Quoted(first) + "; did you mean \"" + meant->name + "\"? (" + how + ")", 6);
        } else {
            Say("IGNORED: unknown key " + Quoted(first) + " (if this is a comment, fine)", 6);
        }
        return;
    }
    const SetupKey& key = *outcome.key;
    // A known key with a token count out of range was not applied. The values are counted without
    // the key itself.
    if (!outcome.applied) {
        ++warnings;
        const size_t values = line.size() - 1;
        std::string why = std::string("IGNORED: ") + key.name + " takes " + TokenCountRule(key) + ", this line has " +
                          Num(static_cast<int64_t>(values));
        // The first token past the maximum hints at the cause. A comment-like word suggests a
        // trailing comment. For a text-valued key, it suggests a value that was split by a blank.
        if (line.size() > key.maxTokens) {
            const std::string& extra = line[key.maxTokens];
            if (CommentLike(extra)) {
                why += " (a comment after the values makes the count wrong: put comments on lines of their own)";
            } else if (SetupValueKindAt(key, 1) == SetupValueKind::Text) {
                why += " (a value cannot contain blanks)";
            }
        }
        Say(why, 6);
        return;
    }
    // replacedBy is the index of the winning line, so its file line number is looked up through
    // lineNumbers.
    if (outcome.replacedBy != SIZE_MAX) {
        ++warnings;
        Say(std::string("SHADOWED: line ") + Num(lineNumbers[outcome.replacedBy]) + ", nearer the top, also sets " +
                key.name + " and wins; this line has no effect",
            6);
    } else {
        Say("applied", 6);
    }
    // Values are checked on shadowed lines too, so their own mistakes still show.
    ReportValues(key, line);
}

void Check::ReportValues(const SetupKey& key, const TokenLine& line) {
    std::string disregarded;
    for (size_t i = 1; i < line.size(); ++i) {
        const std::string value = "value " + Num(static_cast<int64_t>(i)) + " " + Quoted(line[i]);
        // Each value is judged by the kind the key expects at that position.
        switch (SetupValueKindAt(key, i)) {
            case SetupValueKind::Number:
            case SetupValueKind::Byte: {
                const SetupNumber number = ReadSetupNumber(line[i]);
                if (number.notANumber) {
                    ++warnings;
                    Say("NOT A NUMBER: " + value + " reads as 0", 6);
                } else if (number.clamped) {
                    ++warnings;
                    Say("CLAMPED: " + value + " is beyond the 32-bit range and reads as " + Num(number.value), 6);
                } else if (number.trailingText) {
                    ++warnings;
                    Say("TEXT AFTER THE DIGITS: " + value + " reads as " + Num(number.value) + " (the rest is disregarded)", 6);
                }
                // A Byte value keeps only its low 8 bits, so 300 is reported together with 44, the
                // part that counts. A Byte value can get this warning as well as one of the three
                // above.
                if (SetupValueKindAt(key, i) == SetupValueKind::Byte && LowByteOf(number.value) != number.value) {
                    ++warnings;
                    Say("CUT TO 8 BITS: " + value + " reads as " + Num(number.value) + ", of which only the low 8 bits count: " +
                            Num(LowByteOf(number.value)),
                        6);
                }
                break;
            }
            case SetupValueKind::Side:
                if (SideOf(line[i]) < 0) Say("note: side " + Quoted(line[i]) + " starts with neither L nor R (the side is for your records; the program does not use it)", 6);
                break;
            // Disregarded words are gathered here and reported once, after the loop.
            case SetupValueKind::Disregarded:
                disregarded += (disregarded.empty() ? "" : " ") + Shown(line[i]);
                break;
            case SetupValueKind::Text:
                break;
        }
    }
    if (!disregarded.empty()) {
        ++warnings;
        Say("note: the words after the condition are disregarded: \"" + disregarded + "\"", 6);
    }
    // For imageGroup lines, values 3 and 4 are the first and last image numbers, and a six-token
    // line has no condition. For example, first 5 and last 4 is an empty group, while first 5 and
    // last 3 cannot make a table.
    if (std::string(key.name) == "imageGroup") {
        const int64_t first = ReadSetupNumber(line[3]).value;
        const int64_t last = ReadSetupNumber(line[4]).value;
        if (line.size() == 6) Say("note: no condition: the result file's condition column stays empty for this group", 6);
        if (last == first - 1) Say("note: no images (last is first - 1): the group adds no trials", 6);
        if (last < first - 1) {
            ++warnings;
            Say("PROBLEM: first " + Num(first) + " is more than one above last " + Num(last) +
                    ": the program cannot make a trial table",
                6);
        }
    }
}

void Check::ReportExperiment() {
    Heading("The experiment as it will run");
    const Setup& setup = presenter.setup;
    // Pads each key name to at least 11 columns, with at least one blank after it: "shuffle"
    // becomes "shuffle" plus 4 blanks, so the values line up.
    auto setting = [&](const char* key, const std::string& value) {
        std::string name = key;
        name.resize(std::max<size_t>(name.size() + 1, 11), ' ');
        Say(name + value + "   (" + Source(key) + ")");
    };
    auto path = [&](const std::string& value) {
        return value.empty() ? std::string("none: no file, so this image cannot load") : Quoted(value);
    };
    setting("topImage", path(setup.titleImagePath));
    setting("blankImage", path(setup.blankImagePath));
    setting("fixImage", path(setup.fixImagePath));
    setting("label", setup.label.empty() ? std::string("empty: the header's second column has no name") : Quoted(setup.label));
    setting("shuffle", Num(setup.shuffle) + (setup.shuffle == 1 ? ": the trial order is shuffled" : ": not shuffled (only 1 shuffles)"));
    setting("repeat", Num(setup.repeat) + (setup.repeat < 0 ? ": negative, no trial table can be made" : ""));
    auto duration = [](int32_t value) {
        return Num(value) + " ms" + (value < 0 ? " (negative: lasts no time)" : "");
    };
    setting("blankms", duration(setup.blankMs));
    // An empty fixms list gets its own fixed line, since the setting helper would name no value.
    if (setup.fixMs.empty()) {
        Say("fixms      none: every fixation lasts 0 ms   (default)");
    } else {
        std::string values;
        for (int32_t value : setup.fixMs) values += (values.empty() ? "" : " ") + Num(value);
        Say("fixms      " + values + " ms, one drawn for each trial   (" + (Defaulted("fixms") ? "default" : "bottom-most line first") + ")");
    }
    // A limit of zero and a negative limit each get their own wording; a positive limit gets the
    // plain duration.
    setting("limitms", setup.limitMs == 0 ? std::string("0: no limit, each stimulus stays until answered")
                       : setup.limitMs < 0 ? Num(setup.limitMs) + " ms: a negative limit is no limit in effect (49.7 days)"
                                           : duration(setup.limitMs));
    // The colour is read from the Presenter, where ApplySetupLines put the setup's value.
    const plat::Color bg = presenter.bgColor;
    setting("bgColor", Num(bg.red) + " " + Num(bg.green) + " " + Num(bg.blue) + (Defaulted("bgColor") ? " (black)" : ""));
    if (ImageAreaSet()) {
        std::string area = Num(presenter.imageWidth) + " x " + Num(presenter.imageHeight) + " pixels, centred on the screen";
        if (presenter.imageWidth <= 0 || presenter.imageHeight <= 0) area += ": an empty area shows no image";
        setting("imageSize", area);
    } else {
        setting("imageSize", "not set: the image area is the whole screen, every image at its top-left corner");
    }
    setting("timingLog", setup.timingLog == 1 ? std::string("1: a timing log is written beside the result file")
                                              : Num(setup.timingLog) + ": no timing log (only 1 turns it on)");
    setting("syncToRefresh", setup.syncToRefresh == 1
                                 ? std::string("1: every screen goes up at a vertical blank of the display, each duration a whole number of frames")
                                 : Num(setup.syncToRefresh) + ": screens are not locked to the display's refresh (only 1 turns it on)");
    // The display is probed the same way the program does it. No refresh source counts as a
    // finding, and the frame table follows either way.
    if (setup.syncToRefresh == 1) {
        std::string why;
        if (plat::ProbeRefreshTiming(&why) != plat::RefreshSource::NoTiming) {
            Say("on this system's display the program can: each screen goes up at a vertical blank and is stamped there", 4);
        } else {
            ++warnings;
            Say("NO REFRESH TIMING on this system (" + why + "): the program shows " +
                    Message(text::kNoRefreshTiming, text::kCaptionError) + " before the title and runs as without the key",
                4);
        }
        ReportFrames();
    }

    if (setup.groups.empty()) {
        Say("Groups: none accepted, so the program refuses the setup");
    } else {
        Say("Groups, in the order the trials take them (the bottom-most imageGroup line first):");
        for (size_t g = 0; g < setup.groups.size(); ++g) {
            const ImageGroup& group = setup.groups[g];
            const int64_t count = GroupImageCount(group);
            std::string files;
            std::string firstName;
            std::string lastName;
            ImageNameRule broken = ImageNameRule::None;
            // Formats the first and last image names. When either is refused, broken records which
            // rule failed, for the report. A group with no images shows only its pattern.
            if (count > 0 && FormatImageName(group.pattern, group.first, &firstName, &broken) &&
                FormatImageName(group.pattern, group.last, &lastName, &broken)) {
                files = count == 1 ? Quoted(firstName) : Quoted(firstName) + " to " + Quoted(lastName);
            } else if (count > 0) {
                files = "pattern " + Quoted(group.pattern) + " refused: " + RuleText(broken);
            } else {
                files = "pattern " + Quoted(group.pattern);
            }
            // A negative GroupImageCount marks a group whose last number is more than one below
            // its first.
            const std::string images = count < 0 ? "no valid image count (last is more than one below first)"
                                                 : Plural(count, "image", "images") + " (" + Num(group.first) + " to " + Num(group.last) + ")";
            // side 0 is shown as L and 1 as R. Any other value came from a side word that starts
            // with neither letter.
            const std::string side = group.side == 0 ? "L" : group.side == 1 ? "R" : "neither L nor R";
            Say(Num(static_cast<int64_t>(g + 1)) + ". " + Quoted(group.name) + " (line " + Num(lineNumbers[groupLines[g]]) + "): " +
                    images + ", " + files + ", side " + side + ", condition " +
                    (group.condition.empty() ? std::string("empty") : Quoted(group.condition)),
                4);
        }
    }

    // TrialCountOf is negative when no table can be made. The reason given is a negative repeat if
    // there is one, otherwise the group or size limits.
    const int64_t count = TrialCountOf(setup);
    if (count < 0) {
        std::string why = setup.repeat < 0 ? "repeat is negative" : "a group's last image is more than one below its first, or there would be more than " + Num(kMaxTrials) + " trials or group images";
        Say("Trials: none, the counts cannot make a trial table (" + why + ")");
        return;
    }
    int64_t images = 0;
    for (const ImageGroup& group : setup.groups) images += GroupImageCount(group);
    // For example, two groups of 10 images with repeat 3 are reported as "60 (20 images x repeat
    // 3)".
    Say("Trials: " + Num(count) + " (" + Plural(images, "image", "images") + " x repeat " + Num(setup.repeat) + "), " +
        (setup.shuffle == 1 ? "shuffled: a new order in every run (runs started in the same second get the same order)"
                            : "in the order above, each group's images by ascending number"));
    if (count == 0) {
        Say("The run has no trials: title, start key, then a result file with only its header line");
        return;
    }
    // The run draws the fixations on its worker thread, whose generator starts afresh: the same
    // sequence in every run.
    std::vector<int32_t> drawn;
    int64_t fixTotal = 0;
    // Join happens before drawn and fixTotal are read, so the thread's writes are seen. Only the
    // first 24 draws are kept for the listing. The total covers every draw, with negative draws
    // counted as 0.
    std::thread worker([&] {
        for (int64_t i = 0; i < count; ++i) {
            const int32_t ms = ChooseFixationMs(setup.fixMs);
            if (drawn.size() < 24) drawn.push_back(ms);
            fixTotal += std::max(ms, 0);
        }
    });
    worker.join();
    std::string order;
    for (int32_t ms : drawn) order += (order.empty() ? "" : " ") + Num(ms);
    if (count > static_cast<int64_t>(drawn.size())) order += " ... (" + Num(count) + " in all)";
    Say("Fixation durations in drawing order, the same in every run (ms): " + order);

    const int64_t blank = std::max(setup.blankMs, 0);
    // The total is 200 ms, plus one blank per trial, plus every drawn fixation, plus two more
    // blanks; a negative blank counts as 0. For example, 10 trials with blankms 500 and fixations
    // totalling 3000 ms give 200 + 5000 + 3000 + 1000 = 9200 ms, shown as "9 s".
    const int64_t runMs = 200 + count * blank + fixTotal + 2 * blank;
    // A positive limit adds its full length once per trial, as an upper bound. The product is
    // taken in 64 bits so that count times limit cannot wrap.
    std::string length = "Length, title screen excluded: about " + Duration(runMs + (setup.limitMs > 0 ? count * int64_t{setup.limitMs} : 0));
    if (setup.limitMs > 0) {
        length += " if every stimulus stays for its full " + Num(setup.limitMs) + " ms; less when answered sooner";
    } else {
        length += " plus the time taken to answer " + Plural(count, "stimulus", "stimuli") + " (each stays until answered)";
    }
    Say(length);
}

// With syncToRefresh 1 each blank and fixation duration is shown for the nearest whole number of
// frames: what that makes of them at the rates monitors commonly have. (A stimulus ends on its key
// or its limit, and the next screen goes up at the first vblank after.)
void Check::ReportFrames() {
    const Setup& setup = presenter.setup;
    // blankms always comes first, followed by each distinct fixms value once, in the order of its
    // first appearance.
    static constexpr int kRates[] = {60, 75, 100, 120, 144};
    std::vector<std::pair<std::string, int32_t>> durations{{"blankms", setup.blankMs}};
    std::vector<int32_t> fixSeen;
    for (int32_t ms : setup.fixMs) {
        if (std::find(fixSeen.begin(), fixSeen.end(), ms) != fixSeen.end()) continue;
        fixSeen.push_back(ms);
        durations.emplace_back("fixms", ms);
    }
    Say("Durations in whole frames (syncToRefresh 1), at common refresh rates:");
    for (const auto& [key, ms] : durations) {
        std::string rates;
        for (int hz : kRates) {
            // A duration that is a whole number of periods keeps its length. For example, 500 ms
            // at 60 Hz is shown as 30 frames = 500.0 ms.
            const int32_t frames = FramesForDuration(ms, PeriodOfRateUs(hz));
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.1f", frames * 1000.0 / hz);
            rates += std::string(rates.empty() ? "" : "; ") + Num(hz) + " Hz " + Plural(frames, "frame", "frames") + " = " + shown + " ms";
        }
        Say(key + " " + Num(ms) + " ms: " + rates, 4);
        // Only 60 Hz is judged. A positive multiple of 50 ms is whole there and is skipped; any
        // other value, zero and negatives included, is a finding. For example, 250 ms passes as 15
        // frames, while 120 ms is 7.20 frames.
        if (ms > 0 && ms % 50 == 0) continue;  // every 50 ms is 3 whole frames at 60 Hz
        const double exact = ms * 60 / 1000.0;
        const int32_t at60 = FramesForDuration(ms, PeriodOfRateUs(60));
        ++warnings;
        char shown[96];
        std::snprintf(shown, sizeof shown, "%.2f frames at 60 Hz; it becomes %d (%.1f ms)", exact, at60, at60 * 1000.0 / 60);
        Say("NOT WHOLE FRAMES: " + key + " " + Num(ms) + " ms is " + shown, 6);
    }
}

void Check::WalkImages() {
    Setup& setup = presenter.setup;
    // Each distinct path is examined once and cached in examined, and later steps with the same
    // path reuse those facts. An unnamed step is never examined and never loads.
    auto examine = [&](ImageStep step) {
        if (step.named) {
            auto found = examined.find(step.path);
            if (found == examined.end()) found = examined.emplace(step.path, Examine(step.path)).first;
            step.facts = &found->second;
            step.loads = step.facts->decoded;
        }
        // The program stops at its first failure, and reads no group image when it refuses the counts.
        if (!step.loads && firstFailure == SIZE_MAX && !countsRefused) firstFailure = steps.size();
        steps.push_back(std::move(step));
    };
    const char* roles[] = {"title image (topImage)", "blank image (blankImage)", "fixation image (fixImage)"};
    WalkImageLoads(setup, ImageLoadSteps{
        [&](const FixedImage& image) {
            ImageStep step;
            // The image's index in FixedImages, found by pointer difference from the array's
            // start, picks its role text.
            step.role = roles[&image - FixedImages().data()];
            // image.path is a pointer to a Setup member, so this reads that field of this setup.
            step.path = setup.*image.path;
            step.named = !step.path.empty() && PathNamesFile(step.path);
            // The reason is always filled in, but Describe uses it only when named is false.
            step.whyUnnamed = step.path.empty() ? "no file is set" : "the path holds a NUL byte and names no file";
            examine(std::move(step));
            return true;
        },
        [&] {
            // Returning true lets the walk go on to the group images, even though the program
            // itself stops here.
            countsRefused = true;
            return true;  // the program stops here; the check still looks at the group images
        },
        [&](ImageGroup& group) {
            // The group's index comes from pointer difference within setup.groups, which the walk
            // hands out by reference.
            const size_t g = static_cast<size_t>(&group - setup.groups.data());
            int32_t looked = 0;
            WalkGroupImageNames(group, [&](int32_t index, const std::string* name, ImageNameRule broken) {
                ImageStep step;
                step.role = "group " + Quoted(group.name) + " image " + Num(group.first + index);
                step.group = g;
                step.number = group.first + index;
                step.named = name != nullptr;
                if (name != nullptr) step.path = *name;
                step.whyUnnamed = std::string("pattern ") + Quoted(group.pattern) + " refused: " + RuleText(broken);
                examine(std::move(step));
                // With the counts refused the program reads none of them: a look at the first few will do.
                return !countsRefused || ++looked < 100;
            });
            return true;
        },
    });
}

std::string Check::Describe(const ImageStep& step) const {
    // Outcomes are exact strings, so ReportImages can merge neighbours whose descriptions are
    // identical. Causes are tried in order: unnamed, not found, empty, too large, unknown format,
    // and last refused by the decoder.
    if (!step.named) return "NOT LOADED: " + step.whyUnnamed;
    const ImageFacts& facts = *step.facts;
    if (!facts.found) {
        std::string text = "NOT FOUND: no file " + Quoted(step.path) + " in " + place.folder;
        if (!facts.caseHint.empty()) text += " (there is " + Quoted(facts.caseHint) + ": names must match in case)";
        return text;
    }
    if (!facts.decoded) {
        std::string text = "NOT DECODED: ";
        if (facts.bytes == 0) return text + "the file is empty";
        // The size test is made only when the header gave both a width and a height.
        if (facts.declaredWidth >= 0 && facts.declaredHeight >= 0 &&
            facts.declaredWidth * facts.declaredHeight > plat::kMaxImagePixels) {
            return text + "a " + facts.format + " of " + Num(facts.declaredWidth) + " x " + Num(facts.declaredHeight) +
                   " pixels, more than the 8192 x 8192 an image may have";
        }
        if (facts.format.empty()) {
            return text + (facts.startsWithText ? "not an image: the file holds text" : "not an image format the decoder knows");
        }
        return text + "a " + facts.format + " file (" + Num(static_cast<int64_t>(facts.bytes)) +
               " bytes) that this system's decoder cannot read: damaged, cut short, or a kind of " + facts.format + " it does not support";
    }
    std::string text = (facts.format.empty() ? std::string("image") : facts.format) + ", " + Num(facts.width) + " x " + Num(facts.height) + " pixels";
    // Fit is judged only when imageSize was set with a positive area. Without it, images sit at
    // the top-left of the whole screen and are not compared.
    if (ImageAreaSet() && presenter.imageWidth > 0 && presenter.imageHeight > 0) {
        const int32_t w = presenter.imageWidth;
        const int32_t h = presenter.imageHeight;
        if (facts.width == w && facts.height == h) {
            text += ", fits the image area exactly";
        } else {
            // An image too large on one side and too small on the other gets both remarks, joined
            // by "and".
            if (facts.width > w || facts.height > h) text += ", CUT to the " + Num(w) + " x " + Num(h) + " image area";
            if (facts.width < w || facts.height < h)
                text += std::string(facts.width > w || facts.height > h ? " and" : ",") + " SMALLER than the " + Num(w) + " x " +
                        Num(h) + " image area: drawn at its top-left corner, the background shows around it";
        }
    }
    if (facts.translucent > 0) {
        // Examine's load composites over the button-face colour, as the program's load does, so
        // that colour is what shows through.
        const plat::Color face = plat::ButtonFaceColor();
        text += "; " + Plural(facts.translucent, "pixel is", "pixels are") +
                " not fully opaque: they show the button-face colour (" + Num(face.red) + " " + Num(face.green) + " " +
                Num(face.blue) + "), not bgColor";
    }
    return text;
}

void Check::ReportImages() {
    Heading("Images, in the order the program loads them");
    size_t i = 0;
    // Prints the stop line under the step that is firstFailure. Fixed images take their own
    // failure text by index; group images share one text.
    auto stopsHere = [&](size_t index) {
        if (index != firstFailure) return;
        const char* text = steps[index].group == SIZE_MAX ? FixedImages()[index].failureText : text::kTrialLoadFailed;
        Say("-> the program stops loading here and shows " + Message(text, text::kCaptionError), 6);
    };
    // Fixed images come first in steps and are listed one per line.
    for (; i < steps.size() && steps[i].group == SIZE_MAX; ++i) {
        Say(steps[i].role + (steps[i].named ? " " + Quoted(steps[i].path) : std::string()) + ": " + Describe(steps[i]));
        if (!steps[i].loads) ++warnings;
        stopsHere(i);
    }
    // With the counts refused and no earlier failure, the stop falls between the fixed images and
    // the group images.
    if (countsRefused && firstFailure == SIZE_MAX) {
        Say("-> the program then stops: the counts cannot make a trial table (no group image is read), and shows " +
            Message(text::kDataPreparationError, text::kCaptionErrorAscii), 6);
    }
    // Group images: runs of neighbours with the same outcome are shown as one line.
    while (i < steps.size()) {
        const ImageStep& first = steps[i];
        const std::string outcome = Describe(first);
        size_t j = i + 1;
        while (j < steps.size() && steps[j].group == first.group && j != firstFailure && Describe(steps[j]) == outcome) ++j;
        const ImageStep& last = steps[j - 1];
        std::string names = first.named ? Quoted(first.path) : std::string();
        if (j - i > 1) {
            std::string role = "group " + Quoted(presenter.setup.groups[first.group].name) + " images " + Num(first.number) + " to " + Num(last.number);
            Say(role + (first.named ? " " + Quoted(first.path) + " to " + Quoted(last.path) : std::string()) + ": " + outcome);
        } else {
            Say(first.role + (first.named ? " " + names : std::string()) + ": " + outcome);
        }
        // A merged run counts as one finding, however many images it holds.
        if (!first.loads) ++warnings;
        for (size_t k = i; k < j; ++k) stopsHere(k);
        i = j;
    }
    if (steps.empty()) Say("(none)");
}

// The result file: texts that add columns, and whether the folder takes a new file.
bool Check::ReportResultFile() {
    Heading("The result file");
    const Setup& setup = presenter.setup;
    // The header line is built from the label as the program would write it, which is why commas
    // in it matter below.
    Say("written into " + place.folder + " as result<date>_<time>.csv, first line \"num," + Shown(setup.label) + ",ans(L:0 R:1),rt\"");
    if (setup.label.find(',') != std::string::npos) {
        ++warnings;
        Say("COMMA: label " + Quoted(setup.label) + " holds a comma, which adds a column to the first line");
    }
    for (size_t g = 0; g < setup.groups.size(); ++g) {
        if (setup.groups[g].condition.find(',') == std::string::npos) continue;
        ++warnings;
        Say("COMMA: condition " + Quoted(setup.groups[g].condition) + " of group " + Quoted(setup.groups[g].name) + " (line " +
            Num(lineNumbers[groupLines[g]]) + ") holds a comma, which adds a column to each of its trial lines");
    }
    // A new file the way the program creates its result file, removed again at once.
    bool writable = false;
    // Tries up to 20 names. A name that is already taken moves on to the next one; any other
    // failure ends the attempts at once. Success needs both the creation and the 3-byte write, and
    // the probe file is removed again.
    for (int attempt = 1; attempt <= 20 && !writable; ++attempt) {
        const std::string name = "rtpresenter-check-" + Num(attempt) + ".tmp";
        bool taken = false;
        plat::FileHandle probe = plat::CreateNewFile(name.c_str(), &taken);
        if (probe != nullptr) {
            writable = plat::WriteToFile(probe, "num", 3);
            plat::CloseFile(probe);
            std::remove(name.c_str());
        } else if (!taken) {
            break;
        }
    }
    if (writable) {
        Say("the folder takes a new file");
    } else {
        Say("CANNOT WRITE: no new file can be created in this folder: at the end of the run the program shows " +
            Message(text::kResultSaveFailed, text::kCaptionError) + " and the answers are lost");
    }
    // True when a result file could not be saved here.
    return !writable;
}

int Check::ReportVerdict(bool saveFails) {
    Heading("Verdict");
    std::vector<Box> boxes;
    // Start-up: the setup, then the images; a failed preparation ends with its own message.
    if (!accepted) boxes.push_back({text::kSetupError, text::kCaptionErrorAscii, "no accepted imageGroup line"});
    // Preparation succeeds only when every image the program reads loads and the counts make a
    // table.
    const bool prepared = firstFailure == SIZE_MAX && !countsRefused;
    if (firstFailure != SIZE_MAX) {
        const ImageStep& step = steps[firstFailure];
        const char* text = step.group == SIZE_MAX ? FixedImages()[firstFailure].failureText : text::kTrialLoadFailed;
        boxes.push_back({text, text::kCaptionError, "the " + step.role + " does not load"});
    }
    if (!prepared) {
        boxes.push_back({text::kDataPreparationError, text::kCaptionErrorAscii,
                         firstFailure == SIZE_MAX ? "the counts cannot make a trial table" : "an image did not load"});
    }
    // kCheckReady is returned only when there are no boxes and the folder takes a new file.
    // Findings alone never change the code.
    if (boxes.empty() && !saveFails) {
        Say("ready: " + Plural(trials, "trial", "trials"));
        if (warnings > 0) Say("(the program runs, but " + Plural(warnings, "finding", "findings") + " above may not be what you meant)");
        return kCheckReady;
    }
    if (!boxes.empty()) Say("At start-up the program shows, in this order:");
    for (size_t i = 0; i < boxes.size(); ++i) {
        Say("message " + Num(static_cast<int64_t>(i + 1)) + ": " + Message(boxes[i].text, boxes[i].caption) + ": " + boxes[i].why, 4);
    }
    // Without preparation there is no run, so the save result is not mentioned.
    if (!prepared) {
        Say("then: no run; the program closes once the messages are dismissed");
        return kCheckMessages;
    }
    // A refused setup still leads to a run when the images and counts pass, so boxes can come
    // before a run.
    Say(boxes.empty() ? "ready: " + Plural(trials, "trial", "trials") : "then: a run of " + Plural(trials, "trial", "trials"));
    if (saveFails) {
        Say("at the end: " + Message(text::kResultSaveFailed, text::kCaptionError) +
            ": the result file cannot be created in this folder, and the answers are lost");
    }
    return kCheckMessages;
}

}  // namespace

// The report begins with the program's name. A missing or unenterable folder ends the check with
// kCheckCannotRun before anything is read.
int CheckSetup(const plat::SetupPlace& place, std::string* report) {
    std::string& out = *report;
    out += "rtpresenter-check: ";
    switch (place.kind) {
        case plat::SetupPlace::Kind::Missing:
            out += "there is no file or folder " + place.folder + "\n";
            return kCheckCannotRun;
        case plat::SetupPlace::Kind::NotEntered:
            out += "cannot open the folder " + place.folder + "\n";
            return kCheckCannotRun;
        case plat::SetupPlace::Kind::Entered:
            break;
    }
    Check check(place, out);
    // An empty file name means there is no file to read. An unreadable file ends the check only
    // when it was named explicitly; otherwise the check goes on, as the program would, with no
    // settings.
    const bool read = !place.fileName.empty() && ReadSetupBytes(place.fileName.c_str(), &check.content);
    out += Shown(place.fileName) + " in " + place.folder + "\n";
    if (!read && place.explicitFile) {
        out += "cannot read " + Shown(place.fileName) + "\n";
        return kCheckCannotRun;
    }
    if (!place.programsName) {
        out += "note: the program reads only a file named setup.txt; rename this file before the run\n";
    }
    if (!read) {
        check.warnings++;
        out += "NO SETUP: there is no setup.txt here, or it cannot be read; the program then runs with no settings\n";
    }
    const size_t used = AppendSetupLines(check.content.data(), check.content.size(), check.lines, &check.lineNumbers);
    if (used < check.content.size()) {
        int64_t line = 1;
        for (size_t i = 0; i < used; ++i) line += check.content[i] == '\n';
        check.warnings++;
        out += "CTRL-Z: a Ctrl-Z byte on line " + Num(line) + " ends the file for the program: the " +
               Plural(static_cast<int64_t>(check.content.size() - used), "byte", "bytes") + " from there on are not read\n";
    }

    // The program's own interpretation, with what became of each line.
    check.accepted = ApplySetupLines(check.presenter, check.lines, &check.outcomes);
    // Walks from the last line upward, because groups are taken bottom-most first, so
    // groupLines[g] matches setup.groups[g].
    for (size_t i = check.lines.size(); i-- > 0;) {
        if (check.outcomes[i].applied && std::string(check.outcomes[i].key->name) == "imageGroup") check.groupLines.push_back(i);
    }
    check.ReportLines();
    check.ReportExperiment();

    // The image decoder is running only while WalkImages loads files, as around the program's own
    // preparation.
    const uintptr_t decoder = plat::StartImageDecoder();
    check.WalkImages();
    plat::StopImageDecoder(decoder);
    check.ReportImages();
    const int64_t count = TrialCountOf(check.presenter.setup);
    // A count that cannot make a table is reported as 0 trials.
    check.trials = count < 0 ? 0 : count;
    const bool saveFails = check.ReportResultFile();
    const int code = check.ReportVerdict(saveFails);
    // The check's Presenter owns the applied setup, which is released here before returning the
    // verdict's code.
    ReleaseSetup(check.presenter.setup);
    return code;
}
