#include "app/preview/Confinement.h"

#include "app/preview/PreviewProtocol.h"

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace app::preview {

namespace {

// Landlock's rights, numbered as the kernel numbers them; the system headers
// of an older release may not know the later ones.
constexpr uint64_t FsExecute = 1ULL << 0;
constexpr uint64_t FsReadFile = 1ULL << 2;
constexpr uint64_t FsReadDir = 1ULL << 3;
constexpr uint64_t NetBindTcp = 1ULL << 0;
constexpr uint64_t NetConnectTcp = 1ULL << 1;
constexpr uint64_t ScopeAbstractUnixSocket = 1ULL << 0;
constexpr uint64_t ScopeSignal = 1ULL << 1;

// Every file right a kernel of that version knows: handled and not granted
// means denied.
uint64_t FileRightsOf(int abi)
{
    if (abi >= 5)
        return (1ULL << 16) - 1; // ... truncate, ioctl on devices
    if (abi >= 3)
        return (1ULL << 15) - 1; // ... truncate
    if (abi >= 2)
        return (1ULL << 14) - 1; // ... refer (linking and renaming across folders)
    return (1ULL << 13) - 1;
}

// The ruleset's attributes grew with the versions; the kernel is given the
// size its version knows.
struct RulesetAttr
{
    uint64_t handledFs = 0;
    uint64_t handledNet = 0;
    uint64_t scoped = 0;
};

int LandlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// The program that loads a dynamically linked executable; it is opened for
// execution too, so it needs the right to be started.
std::string InterpreterOf(const std::string &executable)
{
    const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string interpreter;
    Elf64_Ehdr header{};
    if (::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)
        && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64
        && header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum < 64) {
        for (int i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr program{};
            if (::pread(fd, &program, sizeof program, static_cast<off_t>(header.e_phoff + i * sizeof program))
                != static_cast<ssize_t>(sizeof program))
                break;
            if (program.p_type != PT_INTERP || program.p_filesz == 0 || program.p_filesz > 4096)
                continue;
            std::string path(program.p_filesz, '\0');
            if (::pread(fd, path.data(), path.size(), static_cast<off_t>(program.p_offset))
                == static_cast<ssize_t>(path.size()))
                interpreter = path.c_str();
            break;
        }
    }
    ::close(fd);
    return interpreter;
}

bool AddRule(int ruleset, const char *path, uint64_t rights, uint64_t handled)
{
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT; // a place this system lacks needs no right
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    // Folder rights on a file are refused by the kernel.
    if (!S_ISDIR(st.st_mode))
        rights &= ~FsReadDir;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights & handled;
    rule.parent_fd = fd;
    const long ok = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
    return ok == 0;
}

// Read-only: the programs and libraries, the loader's cache, the fonts and
// fontconfig's configuration and cache; nothing in a home, a practice
// folder or /tmp. Started may be only the renderers (and their loader).
bool ApplyLandlock(int abi, const std::vector<std::string> &executables, std::string &why)
{
    RulesetAttr attr;
    attr.handledFs = FileRightsOf(abi);
    size_t size = sizeof attr.handledFs;
    if (abi >= 4) {
        attr.handledNet = NetBindTcp | NetConnectTcp;
        size += sizeof attr.handledNet;
    }
    if (abi >= 6) {
        attr.scoped = ScopeAbstractUnixSocket | ScopeSignal;
        size += sizeof attr.scoped;
    }
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0) {
        why = std::strerror(errno);
        return false;
    }
    const uint64_t read = FsReadFile | FsReadDir;
    bool ok = true;
    for (const char *place : {"/usr", "/lib", "/lib64", "/lib32", "/etc/ld.so.cache", "/etc/fonts",
                              "/var/cache/fontconfig", "/usr/share/fonts", "/usr/share/poppler"})
        ok = AddRule(ruleset, place, read, attr.handledFs) && ok;
#ifdef __SANITIZE_ADDRESS__
    // The leak checker of a sanitizer build reads the process's maps and
    // threads when it ends; shipped builds have no such checker.
    ok = AddRule(ruleset, "/proc", read, attr.handledFs) && ok;
#endif
    for (const std::string &program : executables) {
        ok = AddRule(ruleset, program.c_str(), FsExecute | FsReadFile, attr.handledFs) && ok;
        const std::string loader = InterpreterOf(program);
        if (!loader.empty())
            ok = AddRule(ruleset, loader.c_str(), FsExecute | FsReadFile, attr.handledFs) && ok;
    }
    if (!ok) {
        why = "eine Regel wurde abgelehnt";
        ::close(ruleset);
        return false;
    }
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    ::close(ruleset);
    if (restricted != 0) {
        why = std::strerror(error);
        return false;
    }
    return true;
}

// What no renderer needs and every exploit wants: sockets of any kind,
// looking into or steering other processes, kernel keys, BPF, io_uring,
// performance counters, namespaces and mounts, typing into a terminal.
bool ApplySeccomp(std::string &why)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        why = "libseccomp konnte keinen Filter anlegen";
        return false;
    }
    const uint32_t deny = SCMP_ACT_ERRNO(EPERM);
    int failed = 0;
    for (const char *name :
         {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "sendto", "sendmsg",
          "sendmmsg", "ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_getfd", "keyctl", "add_key",
          "request_key", "bpf", "io_uring_setup", "io_uring_enter", "io_uring_register", "perf_event_open", "mount",
          "umount2", "unshare", "setns", "pivot_root", "chroot", "move_mount", "open_tree", "fsopen", "fsmount",
          "fsconfig", "fspick", "mount_setattr", "userfaultfd", "open_by_handle_at", "name_to_handle_at",
          "kexec_load", "kexec_file_load", "init_module", "finit_module", "delete_module", "acct", "swapon",
          "swapoff", "reboot", "syslog", "setsid", "setpgid"}) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR)
            continue; // this architecture has no such call
#ifdef __SANITIZE_ADDRESS__
        // The leak checker of a sanitizer build stops the process's threads
        // with ptrace when it ends; shipped builds have no such checker.
        if (number == SCMP_SYS(ptrace))
            continue;
#endif
        failed += seccomp_rule_add(filter, deny, number, 0) != 0;
    }
    // clone3 hides its flags from the filter: the C library falls back to
    // clone, whose flags can be read.
    failed += seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0;
    for (const uint64_t flag : {uint64_t{CLONE_NEWUSER}, uint64_t{CLONE_NEWNS}, uint64_t{CLONE_NEWNET},
                                uint64_t{CLONE_NEWPID}, uint64_t{CLONE_NEWIPC}, uint64_t{CLONE_NEWUTS},
                                uint64_t{CLONE_NEWCGROUP}})
        failed += seccomp_rule_add(filter, deny, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) != 0;
    for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)})
        failed += seccomp_rule_add(filter, deny, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, request)) != 0;
    if (failed != 0) {
        why = "eine Regel wurde abgelehnt";
        seccomp_release(filter);
        return false;
    }
    const int loaded = seccomp_load(filter);
    seccomp_release(filter);
    if (loaded != 0) {
        why = std::strerror(-loaded);
        return false;
    }
    return true;
}

bool OutOfProcessorTime(const struct rusage &usage)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    return static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1 >= limit.rlim_cur;
}

// Passes a child's end on as this process's own.
[[noreturn]] void EndAs(int status)
{
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    std::signal(signal, SIG_DFL);
    ::raise(signal);
    _exit(128 + signal);
}

// Waits for `pid`, reaping whatever else ends meanwhile (as the first
// process of a namespace, orphans of the renderers are handed to this one).
int WaitFor(pid_t pid, struct rusage &usage)
{
    for (;;) {
        int status = 0;
        const pid_t ended = ::wait4(-1, &status, 0, &usage);
        if (ended == pid)
            return status;
        if (ended < 0 && errno != EINTR)
            return status;
    }
}

void NoMemory()
{
    _exit(ExitOutOfMemory);
}

} // namespace

void CloseDescriptorsFrom(int first)
{
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
    // Kernels before 5.9: whatever the descriptor table holds.
    std::vector<int> open;
    if (DIR *folder = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (fd >= first && fd != ::dirfd(folder))
                open.push_back(fd);
        }
        ::closedir(folder);
    }
    for (int fd : open)
        ::close(fd);
}

Confinement Confine(const std::vector<std::string> &executables, const std::function<void(const char *)> &answerLost)
{
    Confinement result;

    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS) == 0) {
        result.namespaces = true;
        // The next process is the first of the new PID namespace; this one
        // stays outside, waits and passes its end on. When the dialog kills
        // this one, the first one follows, and with it every process it
        // or a renderer started.
        const pid_t first = ::fork();
        if (first < 0)
            _exit(3);
        if (first > 0) {
            struct rusage usage {};
            EndAs(WaitFor(first, usage));
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    } else {
        result.missing.push_back(std::string("Eigene Namensräume (Benutzer, Netz, Prozesse) nicht möglich: ")
                                 + std::strerror(errno)
                                 + " (kernel.unprivileged_userns_clone bzw. user.max_user_namespaces)");
    }

    // Without this, neither Landlock nor the filter may be set by a process
    // without privileges; it also makes set-user-id programs powerless.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);

    result.landlockAbi = LandlockAbi();
    std::string why;
    if (result.landlockAbi == 0)
        result.missing.push_back("Landlock nicht verfügbar (Kernel zu alt oder ohne lsm=landlock gestartet)");
    else if (ApplyLandlock(result.landlockAbi, executables, why))
        result.landlock = true;
    else
        result.missing.push_back("Landlock nicht anwendbar: " + why);

    why.clear();
    if (ApplySeccomp(why))
        result.seccomp = true;
    else
        result.missing.push_back("Systemaufruf-Filter (seccomp) nicht anwendbar: " + why);

    // Supervisor and worker: what the worker cannot say any more (killed at
    // its processor time, out of memory, crashed) the supervisor says.
    const pid_t worker = ::fork();
    if (worker < 0)
        _exit(3);
    if (worker > 0) {
        struct rusage usage {};
        const int status = WaitFor(worker, usage);
        if (WIFEXITED(status) && WEXITSTATUS(status) == ExitOutOfMemory) {
            answerLost(ResultTooLarge);
            _exit(3);
        }
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            answerLost(signal == SIGXCPU || (signal == SIGKILL && OutOfProcessorTime(usage)) ? ResultTooSlow
                                                                                               : ResultCrashed);
            _exit(3);
        }
        EndAs(status);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::set_new_handler(NoMemory);
    return result;
}

std::string DescribeConfinement(const Confinement &c)
{
    const auto yesNo = [](bool on) { return on ? std::string("ja") : std::string("NEIN"); };
    std::string text = "Abschirmung der Vorschau (pellidor-vorschau) auf diesem Rechner:\n";
    text += "  Grenzen für Speicher, Rechenzeit und Dateien: ja\n";
    text += "  Alle Deskriptoren außer dem Dokument geschlossen, leere Umgebung: ja\n";
    text += "  Eigene Namensräume (Benutzer, Netz, Prozesse, IPC): " + yesNo(c.namespaces) + "\n";
    text += "  Landlock (nur lesen, nur die Renderer starten): " + yesNo(c.landlock);
    if (c.landlockAbi > 0)
        text += " (Version " + std::to_string(c.landlockAbi) + ")";
    text += "\n";
    if (c.landlock) {
        text += "    TCP zusätzlich durch Landlock gesperrt: " + yesNo(c.landlockAbi >= 4) + "\n";
        text += "    Abstrakte Sockets und Signale nach außen gesperrt: " + yesNo(c.landlockAbi >= 6) + "\n";
    }
    text += "  Systemaufruf-Filter (seccomp): " + yesNo(c.seccomp) + "\n";
    for (const std::string &line : c.missing)
        text += "  Fehlt: " + line + "\n";
    if (c.Complete())
        text += "Ergebnis: vollständig abgeschirmt.\n";
    else if (c.AnyLayer())
        text += "Ergebnis: teilweise abgeschirmt; die Vorschau nutzt die vorhandenen Schichten.\n";
    else
        text += "Ergebnis: nur Grenzen. Die Vorschau wird nur gezeigt, wenn STDCONF.INI es erlaubt "
                "([PROGRAM] IMPORTPREVIEWUNCONFINED=1).\n";
    return text;
}

} // namespace app::preview
