// Frame arithmetic for screens locked to the display's refresh.
#include "run/frame_clock.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Example of the rounding: 125 ms at a 10,000 µs period gives 12.5 + 0.5 + 0.02 = 13.02, which
// floors to 13. At 16,666.7 µs, 100 ms gives 6.0 + 0.52, which floors to 6.
int32_t FramesForDuration(int32_t durationMs, double periodUs) {
    // The form !(periodUs > 0) also sends a NaN period to the single-frame answer.
    if (durationMs <= 0 || !(periodUs > 0)) return 1;
    // Within 1/50 frame of a half counts as the half: a measured period's noise (or 59.94 Hz
    // against 60) must not turn 125 ms at 100 Hz, 12.5 frames, into 12 in one run and 13 in the next.
    const double frames = std::floor(durationMs * 1000.0 / periodUs + 0.5 + 0.02);
    if (frames < 1) return 1;
    // Clamped before the cast, since converting a double beyond int32 range is undefined.
    return frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
}

double EstimatePeriodUs(std::span<const VblankStamp> stamps) {
    std::vector<double> slopes;
    // One slope per unordered pair, n(n-1)/2; the empty test keeps size() - 1 from wrapping.
    slopes.reserve(stamps.size() * (stamps.size() - (stamps.empty() ? 0 : 1)) / 2);
    for (size_t i = 0; i < stamps.size(); ++i) {
        for (size_t j = i + 1; j < stamps.size(); ++j) {
            // Each pair is ordered by count so every divisor is positive, whatever order the
            // stamps came in.
            const VblankStamp& a = stamps[i].msc < stamps[j].msc ? stamps[i] : stamps[j];
            const VblankStamp& b = stamps[i].msc < stamps[j].msc ? stamps[j] : stamps[i];
            // Equal counts would divide by zero, so they give no slope.
            if (a.msc == b.msc) continue;
            slopes.push_back(static_cast<double>(b.ustUs - a.ustUs) / static_cast<double>(b.msc - a.msc));
        }
    }
    if (slopes.empty()) return 0;
    // For an even number of slopes this takes the upper of the two middle ones, without averaging;
    // nth_element finds it in linear time.
    const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
    std::nth_element(slopes.begin(), middle, slopes.end());
    // A non-positive median is reported as 0, the same as no measurement.
    return *middle > 0 ? *middle : 0;
}

uint64_t DueMsc(const FramePacer& pacer, int32_t frames) {
    return pacer.started && frames > 0 ? TargetMsc(pacer.lastOnset.msc, frames) : 0;
}

FrameRecord RecordCompletion(FramePacer& pacer, uint64_t targetMsc, int32_t framesAsked, VblankStamp completion) {
    FrameRecord record;
    // With nothing due, the screen's own vblank becomes its target, so MissedFrames gives 0.
    record.targetMsc = targetMsc != 0 ? targetMsc : completion.msc;
    record.onset = completion;
    record.framesAsked = framesAsked;
    record.missed = MissedFrames(record.targetMsc, completion.msc);
    pacer.missedTotal += record.missed;
    pacer.lastOnset = completion;
    pacer.started = true;
    AddVblank(pacer.recent, completion);
    return record;
}

namespace {

// Ring of the latest stamps: once full, each new stamp overwrites the oldest, and count stays at
// kSize.
void KeepLatest(VblankHistory& history, VblankStamp stamp) {
    history.stamps[history.next] = stamp;
    history.next = (history.next + 1) % VblankHistory::kSize;
    history.count = std::min(history.count + 1, VblankHistory::kSize);
}

// The first kFirst stamps are kept for the whole run and never replaced.
void KeepFirst(VblankHistory& history, VblankStamp stamp) {
    if (history.firstCount < VblankHistory::kFirst) history.first[history.firstCount++] = stamp;
}

}  // namespace

void StartVblankHistory(VblankHistory& history, std::span<const VblankStamp> sampled) {
    // From 60 samples, the first 32 go to first and the last 16 go to the ring.
    history = VblankHistory{};
    for (const VblankStamp& stamp : sampled) KeepFirst(history, stamp);
    const size_t latest = std::min(sampled.size(), static_cast<size_t>(VblankHistory::kSampledLatest));
    for (const VblankStamp& stamp : sampled.last(latest)) KeepLatest(history, stamp);
}

void AddVblank(VblankHistory& history, VblankStamp stamp) {
    KeepFirst(history, stamp);
    KeepLatest(history, stamp);
    // On the worker right after a screen went up, a frame or more before anything is due: no
    // allocation, at most some 2,000 slopes.
    double slopes[VblankHistory::kFirst * VblankHistory::kSize];
    size_t count = 0;
    for (int32_t i = 0; i < history.firstCount; ++i) {
        const VblankStamp& a = history.first[i];
        for (int32_t j = 0; j < history.count; ++j) {
            const VblankStamp& b = history.stamps[j];
            // This also keeps every divisor at 240 or more. At 60 Hz the period stays 0 until the
            // latest stamps are about four seconds past a first one.
            if (b.msc < a.msc + VblankHistory::kBaselineFrames) continue;
            slopes[count++] = static_cast<double>(b.ustUs - a.ustUs) / static_cast<double>(b.msc - a.msc);
        }
    }
    // Cleared first, so that with no slope PredictVblankUs falls back to the caller's period.
    history.periodUs = 0;
    if (count == 0) return;
    double* middle = slopes + count / 2;
    std::nth_element(slopes, middle, slopes + count);
    if (*middle > 0) history.periodUs = *middle;
}

int64_t PredictVblankUs(const VblankHistory& history, double periodUs, uint64_t msc) {
    if (history.count == 0) return 0;
    if (history.periodUs > 0) periodUs = history.periodUs;
    double carried[VblankHistory::kSize];
    for (int32_t i = 0; i < history.count; ++i) {
        const VblankStamp& stamp = history.stamps[i];
        // Signed distance in frames, computed without wrapping the unsigned subtraction when msc
        // lies before the stamp.
        const double frames = msc >= stamp.msc ? static_cast<double>(msc - stamp.msc) : -static_cast<double>(stamp.msc - msc);
        carried[i] = static_cast<double>(stamp.ustUs) + frames * periodUs;
    }
    std::sort(carried, carried + history.count);
    const int32_t half = history.count / 2;
    // Unlike EstimatePeriodUs, an even count averages the two middle values.
    const double median = history.count % 2 != 0 ? carried[half] : (carried[half - 1] + carried[half]) / 2;
    return std::llround(median);
}

uint64_t FirstVblankFrom(const VblankHistory& history, double periodUs, uint64_t fromMsc, int64_t notBeforeUs) {
    const int64_t from = PredictVblankUs(history, periodUs, fromMsc);
    // Without a positive period there is no step to take, so fromMsc is returned as it is.
    if (from >= notBeforeUs || !(periodUs > 0)) return fromMsc;
    // Example: a prediction 5,000 µs short at a 16,667 µs period gives ceil(0.3) = 1 frame later.
    uint64_t msc = fromMsc + static_cast<uint64_t>(std::ceil(static_cast<double>(notBeforeUs - from) / periodUs));
    // Rounding of a whole number of periods: step to the exact one.
    while (msc > fromMsc && PredictVblankUs(history, periodUs, msc - 1) >= notBeforeUs) --msc;
    while (PredictVblankUs(history, periodUs, msc) < notBeforeUs) ++msc;
    return msc;
}
