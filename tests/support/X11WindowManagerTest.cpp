// The window search and the record-window notice against a real X server:
// each test process starts its own Xvfb.
#include "support/WindowManager.h"
#include "support/X11WindowManager.h"

// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp, so that children inherit the DISPLAY which SetUpTestSuite has set.
extern char **environ;

namespace {

// Reads one line from fd, waiting at most timeoutMs in all.
std::optional<std::string> ReadLine(int fd, int timeoutMs)
{
    std::string line;
    // The deadline is fixed once. A child that sends single bytes slowly cannot extend the wait
    // with each of them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // Zero means the time is up and a negative result may be an interrupting signal. Both go
        // back to the deadline check, which decides whether to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c;
        // Reads single bytes so that nothing after the newline is taken from the pipe. A second
        // line that is already waiting stays there for the next call.
        ssize_t n = read(fd, &c, 1);
        // At end of file or on an error, a line begun without its newline is dropped.
        if (n <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
}

// A started process and the read end of its stdout pipe. There is no destructor, so whoever spawns
// a child must either call Stop or wait for the process and close the pipe itself.
struct Child
{
    pid_t pid = -1;
    int out = -1; // the child's stdout

    // Starts args[0], searched for in PATH, with its stdout on a new pipe. The pid stays -1 if the
    // pipe or the start fails.
    static Child Spawn(const std::vector<std::string> &args, bool quietStderr)
    {
        Child child;
        int fds[2];
        if (pipe(fds) != 0)
            return child;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (quietStderr)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv;
        // The pointers lead into the strings of args, which outlive the call. posix_spawnp needs
        // the closing null pointer to find the end of the list.
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // The pid is not specified after a failed start, so it is set back to the value that Stop
        // recognises.
        if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            child.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end. Otherwise ReadLine would never see end of file
        // after the child has gone, and would wait out its whole timeout.
        close(fds[1]);
        child.out = fds[0];
        return child;
    }

    // Ends the child and returns its exit status (-1 when it did not exit normally).
    int Stop()
    {
        // Without this check, kill would signal a whole process group for 0 and every process it
        // may reach for -1. It also makes a second Stop harmless, since the first sets pid to -1.
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// One Xvfb serves the whole suite, while each test opens a client connection of its own. The
// windows under test belong to that connection, and the window manager object connects separately.
class X11Windows : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Xvfb picks a free display number itself and writes it to stdout.
        s_server = Child::Spawn({"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "800x600x24"}, true);
        // The number arrives once the server is ready for connections. For example, "99" gives
        // ":99", and DISPLAY then leads the window manager object and the listener to the same
        // server. Without a number s_display stays empty and SetUp fails each test.
        std::optional<std::string> number = ReadLine(s_server.out, 20000);
        if (number && !number->empty()) {
            s_display = ":" + *number;
            setenv("DISPLAY", s_display.c_str(), 1);
        }
    }
    static void TearDownTestSuite() { s_server.Stop(); }

    void SetUp() override
    {
        ASSERT_FALSE(s_display.empty()) << "Xvfb did not start";
        m_client = XOpenDisplay(s_display.c_str());
        ASSERT_NE(m_client, nullptr);
        // The server outlives single tests; a stacking list set by one must
        // not steer the next.
        XDeleteProperty(m_client, DefaultRootWindow(m_client),
                        XInternAtom(m_client, "_NET_CLIENT_LIST_STACKING", False));
        XSync(m_client, False);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when m_client may still be null. Closing the
        // connection makes the server destroy the windows created through it, so they do not reach
        // the next test.
        if (m_client)
            XCloseDisplay(m_client);
    }

    // Creates a top-level window. An empty title sets no name property at all, and netName false
    // leaves only the older WM_NAME.
    Window Create(const std::string &title, bool map = true, bool netName = true)
    {
        Window w = XCreateSimpleWindow(m_client, DefaultRootWindow(m_client), 0, 0, 100, 100, 0, 0, 0);
        if (!title.empty()) {
            XStoreName(m_client, w, title.c_str());
            if (netName)
                XChangeProperty(m_client, w, XInternAtom(m_client, "_NET_WM_NAME", False),
                                XInternAtom(m_client, "UTF8_STRING", False), 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(title.data()), static_cast<int>(title.size()));
        }
        if (map)
            XMapWindow(m_client, w);
        // Waits until the server has handled the requests. The window manager object uses another
        // connection, and the server keeps no order between two connections.
        XSync(m_client, False);
        return w;
    }

    static inline Child s_server;
    static inline std::string s_display;
    Display *m_client = nullptr;
};

TEST_F(X11Windows, TopmostOfTwoMatchesWins)
{
    Window lower = Create("FOLIANT-5 Akte");
    Window upper = Create("FOLIANT-5 Akte"); // mapped later: on top
    support::X11WindowManager wm;
    ASSERT_TRUE(wm.HasDisplay());
    std::string key = "FOLIANT-5 Akte";
    EXPECT_EQ(support::FindWindowByTitle(key, wm), upper);
    // The search changes the caller's key to upper case, which is why key is a variable and is set
    // anew before the next search.
    EXPECT_EQ(key, "FOLIANT-5 AKTE");

    XRaiseWindow(m_client, lower);
    XSync(m_client, False);
    // A lower-case part of the title is enough for a match.
    key = "akte";
    EXPECT_EQ(support::FindWindowByTitle(key, wm), lower);
}

TEST_F(X11Windows, NoMatchGivesZero)
{
    Create("Brief an Dr. Weber");
    support::X11WindowManager wm;
    std::string key = "FOLIANT-5 Akte";
    EXPECT_EQ(support::FindWindowByTitle(key, wm), 0u);
}

TEST_F(X11Windows, UnmappedWindowsAreLeftOut)
{
    Create("FOLIANT-5 Akte", false);
    support::X11WindowManager wm;
    std::string key = "akte";
    EXPECT_EQ(support::FindWindowByTitle(key, wm), 0u);
}

TEST_F(X11Windows, TitleFromNetWmNameBeforeWmName)
{
    // Created without a name, so that the two properties can be given different texts below.
    Window w = Create("", true, false);
    const std::string net = "FOLIANT-5 Akte Müller";
    XChangeProperty(m_client, w, XInternAtom(m_client, "_NET_WM_NAME", False),
                    XInternAtom(m_client, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(net.data()), static_cast<int>(net.size()));
    XStoreName(m_client, w, "old name");
    XSync(m_client, False);
    support::X11WindowManager wm;
    EXPECT_EQ(wm.WindowTitle(w), net);
}

TEST_F(X11Windows, TitleFromLatin1WmName)
{
    Window w = Create("", true, false);
    // Byte C4 is Ä in ISO 8859-1, and the title must come back as UTF-8. The search for "ärzte"
    // then shows that case is ignored for umlauts too.
    XStoreName(m_client, w, "\xC4rzte-Akte"); // STRING is ISO 8859-1
    XSync(m_client, False);
    support::X11WindowManager wm;
    EXPECT_EQ(wm.WindowTitle(w), "Ärzte-Akte");
    std::string key = "ärzte";
    EXPECT_EQ(support::FindWindowByTitle(key, wm), w);
}

TEST_F(X11Windows, StackingListOfAWindowManagerIsUsed)
{
    Window a = Create("A");
    Window b = Create("B");
    // Xlib takes items of format 32 as an array of long, even where long has 64 bits.
    XRaiseWindow(m_client, a); // the server stacks A on top ...
    // ... but the window manager's list, bottom to top, says B is topmost.
    unsigned long list[] = {a, b};
    XChangeProperty(m_client, DefaultRootWindow(m_client), XInternAtom(m_client, "_NET_CLIENT_LIST_STACKING", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char *>(list), 2);
    XSync(m_client, False);
    support::X11WindowManager wm;
    // The property runs from bottom to top, but TopLevelWindows gives the topmost first, so {a, b}
    // comes back as {b, a}.
    std::vector<support::WindowHandle> expected = {static_cast<support::WindowHandle>(b),
                                                   static_cast<support::WindowHandle>(a)};
    EXPECT_EQ(wm.TopLevelWindows(), expected);
}

TEST_F(X11Windows, ClientInsideAFrameIsFound)
{
    // The frame is the root's child and has no title. The client lies one level deeper, and its
    // WM_STATE property marks it as the window to report in place of the frame.
    Window frame = Create("");
    Window client = XCreateSimpleWindow(m_client, frame, 0, 20, 80, 80, 0, 0, 0);
    XStoreName(m_client, client, "FOLIANT-5 Akte");
    long state[] = {1, 0}; // NormalState, as a window manager sets it
    Atom wmState = XInternAtom(m_client, "WM_STATE", False);
    XChangeProperty(m_client, client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char *>(state),
                    2);
    XMapWindow(m_client, client);
    XSync(m_client, False);
    support::X11WindowManager wm;
    auto windows = wm.TopLevelWindows();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.front(), client);
    std::string key = "akte";
    EXPECT_EQ(support::FindWindowByTitle(key, wm), client);
}

TEST_F(X11Windows, BringToTopRaises)
{
    Window a = Create("A");
    Create("B");
    support::X11WindowManager wm;
    wm.BringToTop(static_cast<support::WindowHandle>(a));
    EXPECT_EQ(wm.TopLevelWindows().front(), a);
}

TEST_F(X11Windows, VanishedWindowFailsQuietly)
{
    Window w = Create("gone");
    support::X11WindowManager wm;
    // The window goes after wm has connected, so its handle is stale. Xlib's default handler ends
    // the process on an X error, whereas these calls must return.
    XDestroyWindow(m_client, w);
    XSync(m_client, False);
    EXPECT_EQ(wm.WindowTitle(w), "");
    EXPECT_FALSE(wm.SendNotice(w, 0x0100, 0x0100, 13));
    wm.BringToTop(w);
    EXPECT_TRUE(wm.HasDisplay());
}

TEST_F(X11Windows, NoticeReachesTheRecordWindow)
{
    Child listener = Child::Spawn({PELLIDOR_NOTICE_LISTENER, "FOLIANT-5 Akte Testfenster", "30"}, false);
    ASSERT_GT(listener.pid, 0);
    // Waits for the window to be mapped, because the search leaves out unmapped ones.
    EXPECT_EQ(ReadLine(listener.out, 10000), "READY");

    support::X11WindowManager wm;
    std::string key = "foliant-5 akte";
    support::WindowHandle window = support::FindWindowByTitle(key, wm);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(wm.SendNotice(window, 0x0100, 0x0100, 13));
    // The listener prints in decimal, so 0x0100 appears as 256.
    EXPECT_EQ(ReadLine(listener.out, 10000), "NOTICE 256 256 13");
    // The listener catches SIGTERM and leaves main normally, hence status 0 and not the -1 of a
    // process killed by a signal.
    EXPECT_EQ(listener.Stop(), 0);
}

TEST_F(X11Windows, ListenerEndsAfterItsTimeout)
{
    Child listener = Child::Spawn({PELLIDOR_NOTICE_LISTENER, "kurz", "0.3"}, false);
    ASSERT_GT(listener.pid, 0);
    EXPECT_EQ(ReadLine(listener.out, 10000), "READY");
    int status = 0;
    // Waits without Stop, whose SIGTERM would also end the listener with 0 and hide a timeout that
    // does not work.
    waitpid(listener.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(listener.out);
}

TEST(X11NoDisplay, NoWindowsAndNoNotice)
{
    const char *old = std::getenv("DISPLAY");
    // Copied because unsetenv may invalidate the text behind old. Afterwards old only tells
    // whether the variable was set.
    std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    support::X11WindowManager wm;
    // DISPLAY is missing only while wm is constructed, and is back before the checks for whatever
    // runs later.
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_FALSE(wm.HasDisplay());
    EXPECT_TRUE(wm.TopLevelWindows().empty());
    EXPECT_EQ(wm.WindowTitle(1), "");
    EXPECT_FALSE(wm.SendNotice(1, 0x0100, 0x0100, 13));
    wm.BringToTop(1);
    std::string key = "akte";
    EXPECT_EQ(support::FindWindowByTitle(key, wm), 0u);
}

} // namespace
