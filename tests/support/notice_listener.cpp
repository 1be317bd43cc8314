// pellidor_notice_listener TITLE [TIMEOUT_SECONDS]
//
// Stands in for the suite's record window in tests: maps a top-level X11
// window titled TITLE, prints "READY" once it is mapped, then prints
// "NOTICE <l0> <l1> <l2>" for every record-window notice it receives.
// Ends on SIGTERM or SIGINT, or after TIMEOUT_SECONDS.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The type that a signal handler may write safely. The main loop reads it between waits.
volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

} // namespace

// Returns 2 for a wrong number of arguments, 1 without a display and 0 after a signal or the
// timeout.
int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s TITLE [TIMEOUT_SECONDS]\n", argv[0]);
        return 2;
    }
    const char *title = argv[1];
    // Zero, a negative number or text that is no number means no time limit, and the deadline
    // below is then ignored.
    const double timeout = argc == 3 ? std::atof(argv[2]) : 0;

    struct sigaction action{};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr); // no SA_RESTART: poll returns
    sigaction(SIGINT, &action, nullptr);

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10, 320, 120, 1,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, title);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title), static_cast<int>(std::strlen(title)));
    const Atom notice = XInternAtom(display, "_NORVEX_WINDOW_MESSAGE", False);
    // Must come before the mapping. Otherwise MapNotify would not be delivered and READY would
    // never be printed.
    XSelectInput(display, window, StructureNotifyMask);
    XMapRaised(display, window);
    XFlush(display);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    const int fd = ConnectionNumber(display);
    while (!g_stop) {
        // Empties Xlib's own queue before waiting. Events already read from the socket would not
        // wake poll.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.window == window) {
                std::printf("READY\n");
                // Output to a pipe is held in a buffer, so without the flush the waiting test
                // would not see the line in time.
                std::fflush(stdout);
            } else if (event.type == ClientMessage && event.xclient.message_type == notice) {
                std::printf("NOTICE %ld %ld %ld\n", event.xclient.data.l[0], event.xclient.data.l[1],
                            event.xclient.data.l[2]);
                std::fflush(stdout);
            }
        }
        // Limits each wait to 200 ms. A signal that lands between the check of g_stop and poll
        // does not interrupt poll, but is noticed at the next round.
        int waitMs = 200;
        if (timeout > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than one millisecond left already ends the loop.
            // With 50 ms left, the wait below is 50 and not 200.
            if (left.count() <= 0)
                break;
            waitMs = static_cast<int>(std::min<long long>(left.count(), waitMs));
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, waitMs);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
