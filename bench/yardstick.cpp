// The benchmark's yardstick: the least a presenter on this X server can do, run beside the programs.
//
// It reads the part of setup.txt that the benchmark writes and runs the same experiment: the title
// until D, F, J or K and 200 ms more, then per trial the blank for blankms, the fixation for the
// duration the programs draw (the same generator from the same start), and the stimulus until a
// key or limitms. Every screen's image area is prepared in one shared-memory image before the run,
// so showing a screen is one XShmPutImage of the image area and one round trip. Stamps come from
// CLOCK_MONOTONIC with fractions, taken after the round trip; deadlines are waited by sleeping
// until shortly before and spinning the rest; keys are read from the X connection. The result
// file has the programs' format with fractional reaction times. Not part of the product.
//
// With `syncToRefresh 1` in setup.txt (a display with a vertical blank), every screen goes up
// through X Present instead: each screen is a server pixmap, presented for a target vblank that is
// the last onset's count plus the screen's whole frames and handed over as soon as that onset is
// known; a screen's stamp is the completion's time (UST); the frame period is measured first.
//
// With `markerPort` (a serial device) and `markerCode` lines, it writes each code itself in its one
// thread: right after a screen's stamp, right after a key's; locked to the refresh, at the vblank
// the screen was handed over for, predicted from the last completions (a sleep to shortly before it,
// then a spin). Each code goes after a 0 and holds the lines until the next (no pulses).
#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#ifdef RTP_YARDSTICK_PRESENT
#include <xcb/present.h>
#include <xcb/xcb.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "rtp_bench_yardstick: %s\n", what.c_str());
    std::exit(2);
}

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps until shortly before the deadline, then spins: a sleep alone wakes late by the timer slack
// and the scheduler's latency.
void WaitUntilNs(int64_t deadline) {
    constexpr int64_t kSpinNs = 1500000;
    if (deadline - NowNs() > kSpinNs) {
        const int64_t wake = deadline - kSpinNs;
        const timespec until{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    while (NowNs() < deadline) {
    }
}

struct Experiment {
    std::string title, blank, fix, label = "label";
    std::string pattern, condition;
    int first = 1, last = 0;
    int blankMs = 1000, limitMs = 0;
    std::vector<int> fixMs;
    int imageWidth = 0, imageHeight = 0;
    uint8_t bg[3] = {0, 0, 0};
    bool syncToRefresh = false;
    std::string markerPort;
    std::vector<std::pair<std::string, int>> markerCodes;
};

// The codes of a run's events (0: none), written raw to a serial device.
class Markers {
public:
    void Open(const Experiment& e) {
        for (const auto& [event, code] : e.markerCodes) {
            if (code < 1 || code > 255) continue;
            if (event == "title") title = code;
            if (event == "blank") blank = code;
            if (event == "fixation") fixation = code;
            if (event == "stimulus") stimulus = code;
            if (event == "left") left = code;
            if (event == "right") right = code;
            if (event == "end") end = code;
        }
        if (e.markerPort.empty()) return;
        fd_ = open(e.markerPort.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        termios line{};
        if (fd_ < 0 || tcgetattr(fd_, &line) != 0) Fail("cannot open the marker port " + e.markerPort);
        cfmakeraw(&line);
        cfsetspeed(&line, B115200);
        tcsetattr(fd_, TCSANOW, &line);
        Put(0);
    }
    // The code goes out now, after a 0 when the lines are high.
    void Send(int code) {
        if (fd_ < 0 || code == 0) return;
        if (level_ != 0) {
            const uint8_t bytes[2] = {0, static_cast<uint8_t>(code)};
            if (write(fd_, bytes, 2) != 2) Fail("marker write failed");
        } else {
            Put(code);
        }
        level_ = code;
    }
    int title = 0, blank = 0, fixation = 0, stimulus = 0, left = 0, right = 0, end = 0;

private:
    void Put(int value) {
        const uint8_t byte = static_cast<uint8_t>(value);
        if (write(fd_, &byte, 1) != 1) Fail("marker write failed");
    }
    int fd_ = -1;
    int level_ = 0;
};

// The keys the benchmark writes, one line each, tokens separated by blanks.
Experiment ReadSetup(const char* path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read setup.txt");
    Experiment e;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream tokens(line);
        std::vector<std::string> t;
        for (std::string word; tokens >> word;) t.push_back(word);
        if (t.empty()) continue;
        const std::string& key = t[0];
        if (key == "topImage" && t.size() == 2) e.title = t[1];
        else if (key == "blankImage" && t.size() == 2) e.blank = t[1];
        else if (key == "fixImage" && t.size() == 2) e.fix = t[1];
        else if (key == "label" && t.size() == 2) e.label = t[1];
        else if (key == "imageGroup" && t.size() >= 7) {
            e.pattern = t[2];
            e.first = std::atoi(t[3].c_str());
            e.last = std::atoi(t[4].c_str());
            e.condition = t[6];
        } else if (key == "blankms" && t.size() == 2) e.blankMs = std::atoi(t[1].c_str());
        else if (key == "limitms" && t.size() == 2) e.limitMs = std::atoi(t[1].c_str());
        else if (key == "fixms") {
            for (size_t i = 1; i < t.size(); ++i) e.fixMs.push_back(std::atoi(t[i].c_str()));
        } else if (key == "imageSize" && t.size() == 3) {
            e.imageWidth = std::atoi(t[1].c_str());
            e.imageHeight = std::atoi(t[2].c_str());
        } else if (key == "syncToRefresh" && t.size() == 2) {
            e.syncToRefresh = t[1] == "1";
        } else if (key == "markerPort" && t.size() == 2) {
            e.markerPort = t[1];
        } else if (key == "markerCode" && t.size() == 3) {
            e.markerCodes.emplace_back(t[1], std::atoi(t[2].c_str()));
        } else if (key == "bgColor" && t.size() == 4) {
            for (int i = 0; i < 3; ++i) e.bg[i] = static_cast<uint8_t>(std::atoi(t[i + 1].c_str()));
        }
    }
    if (e.title.empty() || e.blank.empty() || e.fix.empty() || e.pattern.empty() || e.fixMs.empty() ||
        e.imageWidth <= 0 || e.imageHeight <= 0 || e.last < e.first)
        Fail("setup.txt lacks a key the benchmark writes");
    return e;
}

// The programs' fixation choice: the 15-bit generator from state 1, one draw per trial.
class FixationDurations {
public:
    explicit FixationDurations(const std::vector<int>& list) : list_(list) {}
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        const int r = static_cast<int>((state_ >> 16) & 0x7FFF);
        return list_[static_cast<size_t>(r * (1.0 / 32768) * static_cast<double>(list_.size()))];
    }

private:
    const std::vector<int>& list_;
    uint32_t state_ = 1;
};

struct Presenter {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* screens = nullptr;  // every screen's image area, one below the other
    XShmSegmentInfo shm{};
    int width = 0, height = 0;  // the image area
    int left = 0, top = 0;
};

// Copies the image's top-left part into screen `index` of the shared image; what a smaller image
// leaves uncovered shows the background.
void PrepareScreen(Presenter& p, int index, const std::string& path, uint32_t bgPixel) {
    uint8_t* base = reinterpret_cast<uint8_t*>(p.screens->data) +
                    static_cast<size_t>(index) * static_cast<size_t>(p.height) * static_cast<size_t>(p.screens->bytes_per_line);
    for (int y = 0; y < p.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * static_cast<size_t>(p.screens->bytes_per_line));
        for (int x = 0; x < p.width; ++x) row[x] = bgPixel;
    }
    if (path.empty()) return;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) Fail("cannot load " + path);
    SDL_Surface* image = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    if (image == nullptr) Fail("cannot convert " + path);
    const int w = image->w < p.width ? image->w : p.width;
    const int h = image->h < p.height ? image->h : p.height;
    for (int y = 0; y < h; ++y) {
        std::memcpy(base + static_cast<size_t>(y) * static_cast<size_t>(p.screens->bytes_per_line),
                    static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(y) * static_cast<size_t>(image->pitch),
                    static_cast<size_t>(w) * 4);
    }
    SDL_FreeSurface(image);
}

// Puts screen `index` into the image area; returns the stamp taken once the X server has it.
int64_t Show(Presenter& p, int index) {
    XShmPutImage(p.display, p.window, p.gc, p.screens, 0, index * p.height, p.left, p.top,
                 static_cast<unsigned>(p.width), static_cast<unsigned>(p.height), False);
    XSync(p.display, False);
    return NowNs();
}

#ifdef RTP_YARDSTICK_PRESENT
// One vblank as the server reported it.
struct Vblank {
    uint64_t msc = 0;
    int64_t ustNs = 0;
};

// Screens put up by X Present's vblank copy, on a connection of their own.
class RefreshLock {
public:
    bool Start(Presenter& p, int screens) {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) return false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection_, &xcb_present_id);
        if (ext == nullptr || ext->present == 0) return false;
        std::free(xcb_present_query_version_reply(
            connection_, xcb_present_query_version(connection_, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION),
            nullptr));
        window_ = static_cast<xcb_window_t>(p.window);
        const uint32_t eid = xcb_generate_id(connection_);
        events_ = xcb_register_for_special_xge(connection_, &xcb_present_id, eid, nullptr);
        xcb_present_select_input(connection_, eid, window_,
                                 XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
        // Every screen's image area in a pixmap of its own, filled once from the shared image.
        for (int i = 0; i < screens; ++i) {
            const Pixmap pixmap = XCreatePixmap(p.display, p.window, static_cast<unsigned>(p.width),
                                                static_cast<unsigned>(p.height), 24);
            XShmPutImage(p.display, pixmap, p.gc, p.screens, 0, i * p.height, 0, 0, static_cast<unsigned>(p.width),
                         static_cast<unsigned>(p.height), False);
            pixmaps_.push_back(static_cast<xcb_pixmap_t>(pixmap));
        }
        XSync(p.display, False);
        left_ = static_cast<int16_t>(p.left);
        top_ = static_cast<int16_t>(p.top);
        // The period from the server's own stamps, over 30 vblanks (the answer to a target that
        // has passed comes at once, stamped with the time it was asked, not a vblank's).
        const Vblank first = Notify(Notify(0).msc + 1);
        Vblank last = first;
        for (int k = 0; k < 30; ++k) last = Notify(last.msc + 1);
        if (last.msc <= first.msc) return false;
        periodNs_ = static_cast<double>(last.ustNs - first.ustNs) / static_cast<double>(last.msc - first.msc);
        Remember(last);
        return periodNs_ > 0;
    }

    // When vblank `msc` comes: the median of the recent completions carried to it by whole periods.
    int64_t PredictNs(uint64_t msc) const {
        std::vector<double> carried;
        for (const Vblank& v : recent_) {
            carried.push_back(static_cast<double>(v.ustNs) + (static_cast<double>(msc) - static_cast<double>(v.msc)) * periodNs_);
        }
        std::sort(carried.begin(), carried.end());
        return static_cast<int64_t>(carried[carried.size() / 2]);
    }
    // The first vblank from `fromMsc` on that comes `leadNs` after now or later.
    uint64_t FirstAfter(uint64_t fromMsc, int64_t leadNs) const {
        uint64_t msc = std::max(fromMsc, recent_.back().msc + 1);
        const int64_t notBefore = NowNs() + leadNs;
        if (PredictNs(msc) < notBefore) msc += static_cast<uint64_t>(static_cast<double>(notBefore - PredictNs(msc)) / periodNs_);
        while (PredictNs(msc) < notBefore) ++msc;
        return msc;
    }
    void Remember(const Vblank& v) {
        recent_.push_back(v);
        if (recent_.size() > 8) recent_.erase(recent_.begin());
    }

    // The whole frames of `ms` (the nearest number, at least one).
    uint64_t Frames(int ms) const {
        const auto frames = static_cast<uint64_t>(static_cast<double>(ms) * 1e6 / periodNs_ + 0.5);
        return frames < 1 ? 1 : frames;
    }

    // Hands screen `index` over for vblank `targetMsc` (0: the next one); returns its serial.
    uint32_t Hand(int index, uint64_t targetMsc) {
        const uint32_t serial = ++serial_;
        xcb_present_pixmap(connection_, window_, pixmaps_[static_cast<size_t>(index)], serial, 0, 0, left_, top_, 0, 0,
                           0, XCB_PRESENT_OPTION_COPY, targetMsc, 0, 0, 0, nullptr);
        xcb_flush(connection_);
        return serial;
    }

    // Waits for the completion of the present `serial`: the vblank it went up at.
    Vblank Wait(uint32_t serial) {
        for (;;) {
            xcb_generic_event_t* event = xcb_wait_for_special_event(connection_, events_);
            if (event == nullptr) Fail("the X connection broke");
            const auto* done = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
            const bool mine = done->event_type == XCB_PRESENT_COMPLETE_NOTIFY && done->serial == serial;
            const Vblank vblank{done->msc, static_cast<int64_t>(done->ust) * 1000};
            std::free(event);
            if (mine) return vblank;
        }
    }

    ~RefreshLock() {
        if (connection_ == nullptr) return;
        if (events_ != nullptr) xcb_unregister_for_special_event(connection_, events_);
        for (xcb_pixmap_t pixmap : pixmaps_) xcb_free_pixmap(connection_, pixmap);
        xcb_disconnect(connection_);
    }

private:
    Vblank Notify(uint64_t targetMsc) {
        const uint32_t serial = ++serial_;
        xcb_present_notify_msc(connection_, window_, serial, targetMsc, 0, 0);
        xcb_flush(connection_);
        return Wait(serial);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_special_event_t* events_ = nullptr;
    xcb_window_t window_ = 0;
    std::vector<xcb_pixmap_t> pixmaps_;
    int16_t left_ = 0, top_ = 0;
    uint32_t serial_ = 0;
    double periodNs_ = 0;
    std::vector<Vblank> recent_;
};

// Screen `index` handed over for `targetMsc` (0: the next vblank); with a code, for a vblank at
// least a millisecond away, and its code goes out at that vblank before the completion is waited for.
Vblank ShowLocked(RefreshLock& lock, Markers& markers, int index, uint64_t targetMsc, uint64_t lastMsc, int code) {
    const uint64_t target = code != 0 ? lock.FirstAfter(std::max(targetMsc, lastMsc + 1), 1000000) : targetMsc;
    const uint32_t serial = lock.Hand(index, target);
    if (code != 0) {
        WaitUntilNs(lock.PredictNs(target));
        markers.Send(code);
    }
    const Vblank shown = lock.Wait(serial);
    lock.Remember(shown);
    return shown;
}
#endif

// The next response key (D, F: 0; J, K: 1; Escape: 2) with its stamp, or -1 once limitNs passed
// after onsetNs (limitNs 0: no limit). Sleeps on the X connection between events.
int NextKey(Presenter& p, int64_t onsetNs, int64_t limitNs, int64_t* stampNs) {
    for (;;) {
        while (XPending(p.display) > 0) {
            XEvent event;
            XNextEvent(p.display, &event);
            const int64_t now = NowNs();
            if (event.type != KeyPress) continue;
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            int side = -1;
            if (sym == XK_d || sym == XK_f) side = 0;
            else if (sym == XK_j || sym == XK_k) side = 1;
            else if (sym == XK_Escape) side = 2;
            if (side < 0) continue;
            *stampNs = now;
            return side;
        }
        int timeoutMs = -1;
        if (limitNs > 0) {
            const int64_t left = onsetNs + limitNs - NowNs();
            if (left <= 0) {
                *stampNs = NowNs();
                return -1;
            }
            timeoutMs = static_cast<int>(left / 1000000) + 1;
        }
        pollfd source{ConnectionNumber(p.display), POLLIN, 0};
        poll(&source, 1, timeoutMs);
    }
}

// Events that came before the stimulus do not answer it.
void DropPendingEvents(Presenter& p) {
    while (XPending(p.display) > 0) {
        XEvent event;
        XNextEvent(p.display, &event);
    }
}

}  // namespace

int main() {
    const Experiment e = ReadSetup("setup.txt");
    const int trials = e.last - e.first + 1;

    Presenter p;
    p.display = XOpenDisplay(nullptr);
    if (p.display == nullptr) Fail("cannot open the X display");
    const int screen = DefaultScreen(p.display);
    if (!XShmQueryExtension(p.display)) Fail("no MIT-SHM extension");
    const int screenWidth = DisplayWidth(p.display, screen);
    const int screenHeight = DisplayHeight(p.display, screen);
    Visual* visual = DefaultVisual(p.display, screen);
    if (DefaultDepth(p.display, screen) != 24 || visual->red_mask != 0xFF0000 || visual->blue_mask != 0xFF)
        Fail("needs a 24-bit TrueColor screen");
    p.width = e.imageWidth < screenWidth ? e.imageWidth : screenWidth;
    p.height = e.imageHeight < screenHeight ? e.imageHeight : screenHeight;
    p.left = (screenWidth - e.imageWidth) / 2;
    p.top = (screenHeight - e.imageHeight) / 2;
    if (p.left < 0) p.left = 0;
    if (p.top < 0) p.top = 0;
    const uint32_t bgPixel = static_cast<uint32_t>(e.bg[0]) << 16 | static_cast<uint32_t>(e.bg[1]) << 8 | e.bg[2];

    // Screens: 0 title, 1 blank, 2 fixation, 3 the end (background), 4 + i the stimulus of trial i.
    const int count = 4 + trials;
    p.screens = XShmCreateImage(p.display, visual, 24, ZPixmap, nullptr, &p.shm, static_cast<unsigned>(p.width),
                                static_cast<unsigned>(p.height * count));
    if (p.screens == nullptr || p.screens->bits_per_pixel != 32) Fail("cannot make the shared image");
    p.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(p.screens->bytes_per_line) * static_cast<size_t>(p.height * count),
                         IPC_CREAT | 0600);
    if (p.shm.shmid < 0) Fail("shmget failed");
    p.shm.shmaddr = p.screens->data = static_cast<char*>(shmat(p.shm.shmid, nullptr, 0));
    p.shm.readOnly = True;
    if (!XShmAttach(p.display, &p.shm)) Fail("XShmAttach failed");
    XSync(p.display, False);
    shmctl(p.shm.shmid, IPC_RMID, nullptr);

    SDL_SetMainReady();
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    PrepareScreen(p, 0, e.title, bgPixel);
    PrepareScreen(p, 1, e.blank, bgPixel);
    PrepareScreen(p, 2, e.fix, bgPixel);
    PrepareScreen(p, 3, "", bgPixel);
    for (int i = 0; i < trials; ++i) {
        char name[512];
        std::snprintf(name, sizeof name, e.pattern.c_str(), e.first + i);
        PrepareScreen(p, 4 + i, name, bgPixel);
    }

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = bgPixel;
    attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
    p.window = XCreateWindow(p.display, RootWindow(p.display, screen), 0, 0, static_cast<unsigned>(screenWidth),
                             static_cast<unsigned>(screenHeight), 0, 24, InputOutput, visual,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    p.gc = XCreateGC(p.display, p.window, 0, nullptr);
    XMapRaised(p.display, p.window);
    for (;;) {
        XEvent event;
        XNextEvent(p.display, &event);
        if (event.type == MapNotify) break;
    }
    XSetInputFocus(p.display, p.window, RevertToParent, CurrentTime);

    Markers markers;
    markers.Open(e);

    // Title: the background everywhere (the window's own), the title image in the image area.
    XClearWindow(p.display, p.window);
    Show(p, 0);
    markers.Send(markers.title);
    int64_t stamp = 0;
    int side = NextKey(p, 0, 0, &stamp);
    if (side == 2) return 0;
    WaitUntilNs(stamp + 200000000);

    FixationDurations fixations(e.fixMs);
    std::vector<int> answers(static_cast<size_t>(trials));
    std::vector<double> rts(static_cast<size_t>(trials));
#ifdef RTP_YARDSTICK_PRESENT
    RefreshLock lock;
    if (e.syncToRefresh && !lock.Start(p, count)) Fail("no refresh timing (X Present) on this display");
#else
    if (e.syncToRefresh) Fail("built without X Present");
#endif
    for (int i = 0; e.syncToRefresh && i < trials; ++i) {
#ifdef RTP_YARDSTICK_PRESENT
        // After a key no vblank is due: the blank goes up at the next one. Each later screen is
        // with the server from the onset before it on.
        const Vblank blank = ShowLocked(lock, markers, 1, 0, 0, markers.blank);
        const int fixMs = fixations.Next();
        const Vblank fix = ShowLocked(lock, markers, 2, blank.msc + lock.Frames(e.blankMs), blank.msc, markers.fixation);
        DropPendingEvents(p);
        const Vblank stim = ShowLocked(lock, markers, 4 + i, fix.msc + lock.Frames(fixMs), fix.msc, markers.stimulus);
        side = NextKey(p, stim.ustNs, int64_t{e.limitMs} * 1000000, &stamp);
        if (side == 2) return 0;
        markers.Send(side == 0 ? markers.left : side == 1 ? markers.right : 0);
        answers[static_cast<size_t>(i)] = side;
        rts[static_cast<size_t>(i)] = static_cast<double>(stamp - stim.ustNs) / 1e6;
#endif
    }
    for (int i = 0; !e.syncToRefresh && i < trials; ++i) {
        const int64_t blankOnset = Show(p, 1);
        markers.Send(markers.blank);
        const int fixMs = fixations.Next();
        WaitUntilNs(blankOnset + int64_t{e.blankMs} * 1000000);
        const int64_t fixOnset = Show(p, 2);
        markers.Send(markers.fixation);
        WaitUntilNs(fixOnset + int64_t{fixMs} * 1000000);
        DropPendingEvents(p);
        const int64_t stimOnset = Show(p, 4 + i);
        markers.Send(markers.stimulus);
        side = NextKey(p, stimOnset, int64_t{e.limitMs} * 1000000, &stamp);
        if (side == 2) return 0;
        markers.Send(side == 0 ? markers.left : side == 1 ? markers.right : 0);
        answers[static_cast<size_t>(i)] = side;
        rts[static_cast<size_t>(i)] = static_cast<double>(stamp - stimOnset) / 1e6;
    }
    Show(p, 3);
    markers.Send(markers.end);

    FILE* out = std::fopen("result_yardstick.csv", "wb");
    if (out == nullptr) Fail("cannot write the result file");
    std::fprintf(out, "num,%s,ans(L:0 R:1),rt\r\n", e.label.c_str());
    for (int i = 0; i < trials; ++i)
        std::fprintf(out, "%d,%s,%d,%.3f\r\n", i + 1, e.condition.c_str(), answers[static_cast<size_t>(i)],
                     rts[static_cast<size_t>(i)]);
    std::fclose(out);
    WaitUntilNs(NowNs() + int64_t{e.blankMs} * 2 * 1000000);

    XShmDetach(p.display, &p.shm);
    XDestroyImage(p.screens);
    shmdt(p.shm.shmaddr);
    XCloseDisplay(p.display);
    return 0;
}
