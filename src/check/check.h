// The setup check's own record: the setup as the program reads it, the images in loading order,
// and the report being written. Each part of the report has its file: check_lines.cpp,
// check_experiment.cpp (with check_frames.cpp and check_markers.cpp), check_session.cpp,
// check_images.cpp (with image_facts.cpp), check_memory.cpp, check_result_file.cpp,
// check_journals.cpp and check_verdict.cpp; setup_check.cpp runs them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check/report_text.h"
#include "model/records.h"
#include "platform/console.h"
#include "platform/image_header.h"
#include "setup/setup_keys.h"
#include "setup/setup_reader.h"

namespace setup_check {

struct ImageFacts {
    bool found = false;
    uint64_t bytes = 0;
    plat::ImageHeader header;  // its kind and declared size, from the first bytes
    bool startsWithText = false;
    bool decoded = false;
    int32_t width = 0;
    int32_t height = 0;
    int64_t translucent = 0;  // pixels that are not fully opaque
    int64_t decodeUs = 0;     // how long the program's decoder took for it here, on one thread
    std::string caseHint;     // a file whose name differs only in case
};

// What the file at `path` is and what the program's decoder makes of it.
ImageFacts Examine(const std::string& path);

struct Box {
    const char* text;
    const char* caption;
    std::string why;
};

// One image the program loads, in its loading order.
struct ImageStep {
    std::string role;           // "title image (topImage)", "group "left" image 3"
    size_t group = SIZE_MAX;    // index into the groups and then the practice groups, for group images
    std::string groupRole;      // for group images: "group "left"" or "practice group "p""
    const char* failureText = nullptr;  // the message the program shows when it does not load
    int32_t number = 0;         // image number, for group images
    std::string path;           // the file name
    bool named = true;          // false: no file can be named (NUL byte, refused pattern, empty path)
    std::string whyUnnamed;
    const ImageFacts* facts = nullptr;
    bool loads = false;         // the program's load succeeds
    bool session = false;       // the practice's and the session's: read after the groups, always kept
};

struct Check {
    const plat::SetupPlace& place;
    std::string& out;
    std::string content;
    std::vector<TokenLine> lines;
    std::vector<uint32_t> lineNumbers;
    std::vector<SetupLineOutcome> outcomes;
    Presenter presenter;
    bool accepted = false;
    std::vector<size_t> groupLines;  // the line index of each group
    std::map<std::string, ImageFacts> examined;
    std::vector<ImageStep> steps;
    size_t firstFailure = SIZE_MAX;  // index into steps of the image at which the program stops
    bool countsRefused = false;
    int64_t trials = 0;
    int warnings = 0;
    std::string noRefreshWhy;  // syncToRefresh 1 on a display without refresh timing: why
    std::string markerPortMessage;  // markerPort names a port that does not open now: the program's message
    // The message the program shows at the end of the run (null: none), and why.
    const char* endMessage = nullptr;
    std::string endWhy;

    explicit Check(const plat::SetupPlace& where, std::string& report) : place(where), out(report) {}

    void Say(const std::string& text, int indent = 2) { out += std::string(static_cast<size_t>(indent), ' ') + text + "\n"; }
    void Heading(const std::string& text) { out += "\n" + text + "\n"; }

    bool Defaulted(const char* key) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (outcomes[i].applied && outcomes[i].key != nullptr && std::string(outcomes[i].key->name) == key) return false;
        }
        return true;
    }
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
    void ReportMarkers();
    void ReportSession();
    void WalkImages();
    void ReportImages();
    void ReportMemory();
    std::string Describe(const ImageStep& step) const;
    bool ReportResultFile();
    bool TakesNewFile(const std::string& folder);
    void ReportJournals();
    int ReportVerdict(bool saveFails);
    bool ImageAreaSet() const { return !Defaulted("imageSize"); }
};

}  // namespace setup_check
