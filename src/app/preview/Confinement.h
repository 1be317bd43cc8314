#pragma once

#include <functional>
#include <string>
#include <vector>

// How pellidor-vorschau shuts itself and its renderers in before it reads a
// byte of a document. Linux only; used by the child program alone.
namespace app::preview {

// What this machine gave, layer by layer.
struct Confinement
{
    // Own user, network, PID and IPC namespaces: no route to any network
    // (TCP, the X display's abstract socket), no view of other processes,
    // everything started dies with the namespace's first process.
    bool namespaces = false;
    // Landlock's version, 0 without it; with it the file system is read-only
    // and only the renderers may be started. From version 4 TCP is shut too,
    // from version 6 abstract sockets and signals out of the domain.
    int landlockAbi = 0;
    bool landlock = false;
    // The system call filter: no sockets, no ptrace, no namespaces, ...
    bool seccomp = false;
    // One German line per layer this machine lacks, saying why.
    std::vector<std::string> missing;

    // More than the resource limits, which every machine has.
    bool AnyLayer() const { return namespaces || landlock || seccomp; }
    bool Complete() const { return namespaces && landlock && seccomp; }
};

// Exit status of a worker that ran out of memory; the supervisor reports
// the document as too large.
inline constexpr int ExitOutOfMemory = 86;

// Closes every descriptor from `first` up.
void CloseDescriptorsFrom(int first);

// Shuts the calling process in: namespaces, Landlock (read-only view, only
// `executables` may be started), the system call filter; then splits into a
// supervisor and a worker. Returns only in the worker, which goes on with
// the document; the supervisor waits for it and ends the program with its
// status. When the worker ends without answering (out of processor time or
// memory, or crashed), `answerLost` runs in the supervisor with the result
// to give (see PreviewProtocol.h) and writes the answer.
// Must be called while the process has a single thread.
Confinement Confine(const std::vector<std::string> &executables, const std::function<void(const char *)> &answerLost);

// The report `pellidor-vorschau --pruefen` prints.
std::string DescribeConfinement(const Confinement &confinement);

} // namespace app::preview
