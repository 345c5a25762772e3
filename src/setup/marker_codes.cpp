// The marker keys' events and codes.
#include "setup/marker_codes.h"

namespace {

constexpr const char* kEventNames[kMarkerEventCount] = {"title", "blank", "fixation", "stimulus",
                                                        "left",  "right", "noanswer", "end"};

}  // namespace

const char* MarkerEventName(MarkerEvent event) { return kEventNames[static_cast<int32_t>(event)]; }

bool MarkerEventOf(const std::string& token, MarkerEvent* event) {
    for (int32_t e = 0; e < kMarkerEventCount; ++e) {
        if (token == kEventNames[e]) {
            *event = static_cast<MarkerEvent>(e);
            return true;
        }
    }
    return false;
}

uint8_t MarkerCodeOf(int32_t value) { return value >= 1 && value <= 255 ? static_cast<uint8_t>(value) : 0; }

int32_t GroupMarkerCode(const Setup& setup, const std::string& name) {
    int32_t code = setup.markerCodes[static_cast<int32_t>(MarkerEvent::Stimulus)];
    // Applied bottom line first: the last one that names the group is the one nearest the top.
    for (const MarkerGroupCode& group : setup.markerGroups) {
        if (group.name == name) code = group.code;
    }
    return code;
}
