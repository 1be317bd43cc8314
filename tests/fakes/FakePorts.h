#pragma once

#include "support/Interaction.h"
#include "support/WindowManager.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Scripted message boxes, pointer, beep, progress, clock, window manager and
// program end for handler tests without a window.
namespace fakes {

struct ShownMessage
{
    std::string text;
    support::MsgButtons buttons;
    support::MsgIcon icon;
};

class FakeMessages : public support::MessageBoxes
{
public:
    std::vector<ShownMessage> shown;
    std::deque<support::MsgAnswer> answers; // queued before the action that opens the box
    std::function<void(const std::string &text)> onShow; // runs while the box is open

    support::MsgAnswer Show(const std::string &text, support::MsgButtons buttons, support::MsgIcon icon) override
    {
        shown.push_back({text, buttons, icon});
        if (onShow)
            onShow(text);
        if (answers.empty())
            return buttons != support::MsgButtons::Ok ? support::MsgAnswer::No : support::MsgAnswer::Ok;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

class FakePointer : public support::Pointer
{
public:
    std::vector<std::string> calls;
    // Runs at each Busy: what happens elsewhere while the program works.
    std::function<void()> onBusy;
    void Busy() override
    {
        calls.push_back("busy");
        if (onBusy)
            onBusy();
    }
    void Default() override { calls.push_back("default"); }
};

class FakeBeeper : public support::Beeper
{
public:
    int beeps = 0;
    void Beep() override { ++beeps; }
};

class FakeProgress : public support::Progress
{
public:
    int begun = 0, ended = 0;
    uint64_t last = 0;
    void Begin(const std::string &, uint64_t) override { ++begun; }
    void Update(uint64_t done) override { last = done; }
    void End() override { ++ended; }
};

class FakeProgramEnd : public support::ProgramEnd
{
public:
    bool ended = false;
    int status = -1;
    void End(int s) override
    {
        ended = true;
        status = s;
    }
};

// Steps are kept until the test runs them, as an event loop would later.
class FakeScheduler : public support::Scheduler
{
public:
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> steps;
    void After(std::chrono::milliseconds delay, std::function<void()> step) override
    {
        steps.emplace_back(delay, std::move(step));
    }
    // Runs the steps due now (and those they schedule), at most `most` of them.
    size_t RunAll(size_t most = 1000)
    {
        size_t ran = 0;
        while (!steps.empty() && ran < most) {
            auto step = std::move(steps.front().second);
            steps.erase(steps.begin());
            step();
            ++ran;
        }
        return ran;
    }
};

class FakeClock : public support::Clock
{
public:
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::chrono::milliseconds step{1}; // advanced on every call
    std::chrono::system_clock::time_point Now() override
    {
        auto t = now;
        now += step;
        return t;
    }
};

struct FakeWindow
{
    support::WindowHandle handle;
    std::string title;
};

struct SentNotice
{
    support::WindowHandle window;
    uint32_t message;
    uint32_t wParam;
    int32_t lParamValue;
};

class FakeWindowManager : public support::WindowManager
{
public:
    std::vector<FakeWindow> windows; // topmost first
    std::vector<SentNotice> notices;
    std::vector<support::WindowHandle> broughtToTop;

    std::vector<support::WindowHandle> TopLevelWindows() override
    {
        std::vector<support::WindowHandle> r;
        for (auto &w : windows)
            r.push_back(w.handle);
        return r;
    }
    std::string WindowTitle(support::WindowHandle h) override
    {
        for (auto &w : windows)
            if (w.handle == h)
                return w.title;
        return {};
    }
    bool SendNotice(support::WindowHandle w, uint32_t m, uint32_t wp, int32_t lp) override
    {
        notices.push_back({w, m, wp, lp});
        return true;
    }
    void BringToTop(support::WindowHandle w) override { broughtToTop.push_back(w); }
};

} // namespace fakes
