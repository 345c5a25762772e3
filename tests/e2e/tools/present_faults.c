/* A display that misbehaves as real ones do, for the Linux program's end-to-end tests: preloaded
 * (LD_PRELOAD) into the program, it stands between libxcb and the program's Present events.
 *
 *   RTP_FAULT_UST_SHIFT_US=N    every CompleteNotify is stamped N microseconds later than the X
 *                               server stamped it: a kernel stamps the end of the vertical blank and
 *                               reports it from the interrupt at its start, so the stamp lies ahead
 *                               of the clock when the event arrives.
 *   RTP_FAULT_COMPLETES=N       after N screens have been reported up, no completion of a screen is
 *                               delivered any more (a display switched off, a driver reset).
 *
 * Nothing of the program changes: this is the X server's side, as the program sees it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

#include <xcb/present.h>
#include <xcb/xcb.h>

typedef xcb_generic_event_t* (*PollFunction)(xcb_connection_t*, xcb_special_event_t*);

static long long Setting(const char* name, long long otherwise) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? atoll(value) : otherwise;
}

xcb_generic_event_t* xcb_poll_for_special_event(xcb_connection_t* connection, xcb_special_event_t* queue) {
    static PollFunction real = NULL;
    static long long completes = 0;
    if (real == NULL) real = (PollFunction)dlsym(RTLD_NEXT, "xcb_poll_for_special_event");
    for (;;) {
        xcb_generic_event_t* event = real(connection, queue);
        if (event == NULL) return NULL;
        const xcb_present_generic_event_t* generic = (const xcb_present_generic_event_t*)event;
        if (generic->evtype != XCB_PRESENT_EVENT_COMPLETE_NOTIFY) return event;
        xcb_present_complete_notify_event_t* done = (xcb_present_complete_notify_event_t*)event;
        if (done->kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP) {
            const long long allowed = Setting("RTP_FAULT_COMPLETES", -1);
            if (allowed >= 0 && completes >= allowed) {
                free(event);
                continue;
            }
            ++completes;
        }
        done->ust += (uint64_t)Setting("RTP_FAULT_UST_SHIFT_US", 0);
        return event;
    }
}
