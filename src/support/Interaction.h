#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace support {

enum class MsgIcon { None, Information, Error, Question, Warning };
// YesNo takes Ja on Enter; YesNoDefaultNo takes Nein, for questions where
// a hasty Enter must not do what cannot be undone. SkipStop: "Überspringen"
// (answers Yes) and "Ablage beenden" (answers No).
enum class MsgButtons { Ok, YesNo, YesNoDefaultNo, SkipStop };
enum class MsgAnswer { Ok, Yes, No };

// Modal message boxes; each carries the program's name as its caption.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual MsgAnswer Show(const std::string &text, MsgButtons buttons, MsgIcon icon) = 0;
};

// The mouse pointer, the system beep and progress of long operations.
class Pointer
{
public:
    virtual ~Pointer() = default;
    virtual void Busy() = 0;
    virtual void Default() = 0;
};

class Beeper
{
public:
    virtual ~Beeper() = default;
    virtual void Beep() = 0;
};

// Progress of a long copy. Begin is called once; Update may be called often
// and must stay cheap; End always follows Begin.
class Progress
{
public:
    virtual ~Progress() = default;
    virtual void Begin(const std::string &text, uint64_t total) = 0;
    virtual void Update(uint64_t done) = 0;
    virtual void End() = 0;
};

// Ends the program at once. The real implementation does not return; test
// fakes record the call and return, so callers always return right after it.
class ProgramEnd
{
public:
    virtual ~ProgramEnd() = default;
    virtual void End(int status = 0) = 0;
};

// Runs a step later, from the event loop: a wait for something outside
// the program (a scan still being written) never holds the window.
class Scheduler
{
public:
    virtual ~Scheduler() = default;
    virtual void After(std::chrono::milliseconds delay, std::function<void()> step) = 0;
};

class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() = 0;
};

class SystemClock final : public Clock
{
public:
    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
};

} // namespace support
