// Screens locked to the display's refresh where the backend has no way to: Linux builds without
// the XCB Present and SHM libraries.
//
// Not supported (every window answers NoTiming, saying why; the run goes on without it):
//  [ ] Any refresh timing.
#include "platform/platform.h"

namespace plat {

RefreshSource ProbeRefreshTiming(std::string* why) {
    *why = "this build of the program has no X Present support";
    return RefreshSource::NoTiming;
}
RefreshSource StartRefreshTiming(WindowHandle, std::string* why) { return ProbeRefreshTiming(why); }
DisplayAnswer RequestVblanks(WindowHandle, int32_t) { return DisplayAnswer::Failed; }
DisplayAnswer NextVblank(WindowHandle, Vblank*) { return DisplayAnswer::Failed; }
DisplayAnswer PresentAtVblank(WindowHandle, SurfaceHandle, const Rect&, uint64_t) { return DisplayAnswer::Failed; }
DisplayAnswer PollPresented(WindowHandle, Vblank*) { return DisplayAnswer::Failed; }
void StopRefreshTiming(WindowHandle) {}

}  // namespace plat
