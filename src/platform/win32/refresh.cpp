// Screens locked to the display's refresh on Windows.
//
// Not supported (StartRefreshTiming answers NoTiming, saying why; the run goes on without it):
//  [ ] The compositor's frame timing and the kernel's vertical-blank wait are not used yet: the
//      Windows program puts its screens up as it does without syncToRefresh.
#include "platform/platform.h"

namespace plat {

RefreshSource ProbeRefreshTiming(std::string* why) {
    *why = "the Windows program does not lock its screens to the refresh";
    return RefreshSource::NoTiming;
}
RefreshSource StartRefreshTiming(WindowHandle, std::string* why) { return ProbeRefreshTiming(why); }
bool SampleVblanks(WindowHandle, Vblank*, int32_t) { return false; }
bool PresentAtVblank(WindowHandle, SurfaceHandle, const Rect&, uint64_t) { return false; }
bool PollPresented(WindowHandle, Vblank*) { return false; }
void StopRefreshTiming(WindowHandle) {}

}  // namespace plat
