// Frame arithmetic for screens locked to the display's refresh.
#include "run/frame_clock.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

int32_t FramesForDuration(int32_t durationMs, double periodUs) {
    if (durationMs <= 0 || !(periodUs > 0)) return 1;
    // Within 1/50 frame of a half counts as the half: a measured period's noise (or 59.94 Hz
    // against 60) must not turn 125 ms at 100 Hz, 12.5 frames, into 12 in one run and 13 in the next.
    const double frames = std::floor(durationMs * 1000.0 / periodUs + 0.5 + 0.02);
    if (frames < 1) return 1;
    return frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
}

double EstimatePeriodUs(std::span<const VblankStamp> stamps) {
    std::vector<double> slopes;
    slopes.reserve(stamps.size() * (stamps.size() - (stamps.empty() ? 0 : 1)) / 2);
    for (size_t i = 0; i < stamps.size(); ++i) {
        for (size_t j = i + 1; j < stamps.size(); ++j) {
            const VblankStamp& a = stamps[i].msc < stamps[j].msc ? stamps[i] : stamps[j];
            const VblankStamp& b = stamps[i].msc < stamps[j].msc ? stamps[j] : stamps[i];
            if (a.msc == b.msc) continue;
            slopes.push_back(static_cast<double>(b.ustUs - a.ustUs) / static_cast<double>(b.msc - a.msc));
        }
    }
    if (slopes.empty()) return 0;
    const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
    std::nth_element(slopes.begin(), middle, slopes.end());
    return *middle > 0 ? *middle : 0;
}

uint64_t DueMsc(const FramePacer& pacer, int32_t frames) {
    return pacer.started && frames > 0 ? TargetMsc(pacer.lastOnset.msc, frames) : 0;
}

FrameRecord RecordCompletion(FramePacer& pacer, uint64_t targetMsc, int32_t framesAsked, VblankStamp completion) {
    FrameRecord record;
    record.targetMsc = targetMsc != 0 ? targetMsc : completion.msc;
    record.onset = completion;
    record.framesAsked = framesAsked;
    record.missed = MissedFrames(record.targetMsc, completion.msc);
    pacer.missedTotal += record.missed;
    pacer.lastOnset = completion;
    pacer.started = true;
    return record;
}
