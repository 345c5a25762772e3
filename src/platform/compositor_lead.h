// Pacing screens through a compositor, for a platform whose refresh timing is a compositor's
// (Windows' DWM): pure arithmetic, kept apart from the system calls so that it is tested on its own.
#pragma once

#include <cstdint>

namespace plat {

// Where screens go up through a compositor (Windows' DWM) rather than being handed over for a
// vblank: a screen drawn into the window after vblank h is shown `lead` vblanks later (1 when the
// compositor takes it for the very next frame, more when its pipeline is deeper). The program
// draws a screen due at `targetMsc` into the window once vblank targetMsc - lead has come; a
// target of 0 (none due) goes in at once.
inline bool TimeToDraw(uint64_t lastVblankMsc, uint64_t targetMsc, uint32_t lead) {
    return targetMsc <= lastVblankMsc + (lead < 1 ? 1 : lead);
}

// The compositor's lead learnt from a screen drawn in after vblank `drawnAfterMsc` and shown at
// `shownMsc`: the least seen so far (0: none yet), so that one frame the compositor was late
// for never makes later screens go in early and up before their time.
inline uint32_t LearnLead(uint32_t lead, uint64_t drawnAfterMsc, uint64_t shownMsc) {
    if (shownMsc <= drawnAfterMsc) return lead;
    const uint64_t seen = shownMsc - drawnAfterMsc;
    if (seen > 8) return lead;  // a stall, not the pipeline
    return lead == 0 || seen < lead ? static_cast<uint32_t>(seen) : lead;
}

}  // namespace plat
