// Frame arithmetic for screens locked to the display's refresh.
#include "run/frame_clock.h"

#include <cmath>

int32_t FramesForDuration(int32_t durationMs, double periodUs) {
    if (durationMs <= 0 || !(periodUs > 0)) return 1;
    // Within a hundredth of a frame of a half counts as the half: a measured period's noise (or
    // 59.94 Hz against 60) must not turn 125 ms at 60 Hz, 7.5 frames, into 7 in one run and 8 in
    // the next.
    const double frames = std::floor(durationMs * 1000.0 / periodUs + 0.5 + 0.01);
    if (frames < 1) return 1;
    return frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
}

double EstimatePeriodUs(std::span<const VblankStamp> stamps) {
    if (stamps.size() < 2) return 0;
    // Centred on the first stamp so that large counts and times keep their precision.
    const double msc0 = static_cast<double>(stamps[0].msc);
    const double ust0 = static_cast<double>(stamps[0].ustUs);
    double sumX = 0, sumY = 0;
    for (const VblankStamp& s : stamps) {
        sumX += static_cast<double>(s.msc) - msc0;
        sumY += static_cast<double>(s.ustUs) - ust0;
    }
    const double n = static_cast<double>(stamps.size());
    const double meanX = sumX / n, meanY = sumY / n;
    double sxx = 0, sxy = 0;
    for (const VblankStamp& s : stamps) {
        const double dx = static_cast<double>(s.msc) - msc0 - meanX;
        sxx += dx * dx;
        sxy += dx * (static_cast<double>(s.ustUs) - ust0 - meanY);
    }
    if (sxx <= 0) return 0;
    const double period = sxy / sxx;
    return period > 0 ? period : 0;
}

uint64_t MscAtTime(const VblankStamp& anchor, double periodUs, int64_t ustUs) {
    if (!(periodUs > 0) || ustUs <= anchor.ustUs) return anchor.msc;
    return anchor.msc + static_cast<uint64_t>(static_cast<double>(ustUs - anchor.ustUs) / periodUs);
}

uint64_t NextTargetMsc(const FramePacer& pacer, int32_t frames, uint64_t nowMsc) {
    if (!pacer.started || frames <= 0) return nowMsc + 1;
    return TargetMsc(pacer.lastOnset.msc, frames);
}

FrameRecord RecordCompletion(FramePacer& pacer, uint64_t targetMsc, int32_t framesAsked, VblankStamp completion) {
    FrameRecord record;
    record.targetMsc = targetMsc;
    record.onset = completion;
    record.framesAsked = framesAsked;
    record.missed = MissedFrames(targetMsc, completion.msc);
    pacer.missedTotal += record.missed;
    pacer.lastOnset = completion;
    pacer.started = true;
    return record;
}
