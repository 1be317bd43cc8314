/*
 * Sets up a practice in two separate steps. RunInitPraxis creates a data root for a Linux group,
 * with its folders and three starting files, and prints the commands to run next. RunSetupUser
 * requires a login that already exists in the user file of a data root and stores root and login
 * in the registry store of a Linux account. For the caller's own account it writes directly; for
 * another one it must run as root and writes from a child process that has taken on the account's
 * identity.
 */
#include "admin/Setup.h"

#include "admin/Rights.h"
#include "suite/files/Paths.h"
#include "suite/files/Users.h"
#include "support/FileIo.h"
#include "support/RegistryWrite.h"
#include "support/SystemError.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

namespace admin {

namespace {

namespace fileio = support::fileio;

// These values also pass from the child process of WriteStoreAs to its parent as exit status.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Returns the status so that a caller can report and leave in one statement; UsageError does the
// same for wrong calls.
int Fail(const std::string &message)
{
    std::cerr << "pellidor-admin: " << message << "\n";
    return ExitFailed;
}

int UsageError(const std::string &message)
{
    std::cerr << "pellidor-admin: " << message << "\n";
    return ExitUsage;
}

// What a new data root holds; the programs create everything else on first use.
const char *const NewRootFolders[] = {"CONFIG",  "CONFIG/USER", "CONFIG/PATIENTS", "CONFIG/AKTE",
                                       "AKTEN",   "DATA",        "LOG",             "WORKFLOW"};

// {APPPATH} is written literally and replaced on reading, so these two entries stay right when the
// data folder is moved.
const char *const StdConf = "; Standardkonfiguration der Praxis. {APPPATH} steht für diesen Datenordner.\n"
                            "[PATH]\n"
                            "AKTEN={APPPATH}/AKTEN\n"
                            "DATA={APPPATH}/DATA\n"
                            "[PROGRAM]\n"
                            "IMPORTSHOWALLGROUPS=0\n"
                            "[PROCESSING]\n"
                            "STDAKTEEventExpirationDays=30\n";

const char *const Catalogue =
    "; Gruppenkatalog: welche Gruppen, Überschriften und Titel der Import anbietet.\n"
    "; Er ist noch leer; ohne eine Gruppe kann nichts abgelegt werden. Beispiel:\n"
    ";\n"
    "; [GRUPPE]\n"
    "; NAME=Akten-Eingang\n"
    "; TITEL=Eingangsdokument|EING\n"
    ";\n"
    "; [GRUPPE]\n"
    "; NAME=Befunde\n"
    "; UNTERGRUPPE=Labor\n"
    "; TITEL=Kleines Blutbild|LABKBB\n"
    ";\n"
    "; Jeder Match-Code (hinter dem |) braucht einen Abschnitt in STANDARD.HLA.\n";

// The section [EING] belongs to the match code in the catalogue's example
// TITEL=Eingangsdokument|EING; keep the two examples in step.
const char *const Definitions =
    "; Eintragsdefinitionen: ein Abschnitt je Match-Code des Gruppenkatalogs. Beispiel:\n"
    ";\n"
    "; [EING]\n"
    "; STATUS=0\n"
    "; EREIGNIS=0\n";

bool WriteNewFile(const std::string &path, const std::string &content, std::string &why)
{
    const int fd = fileio::CreateFile(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = path + " lässt sich nicht anlegen: " + support::SystemErrorText(errno);
        return false;
    }
    // A short write counts as a failure, and fsync brings out errors that would otherwise show up
    // only after the file was reported as written.
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
    // close can report a late write error too, so its result counts.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        why = path + " ließ sich nicht vollständig schreiben.";
    return ok;
}

bool IsEmptyFolder(const std::string &path)
{
    std::error_code ec;
    // A folder that cannot be read counts as not empty, so init-praxis refuses it rather than
    // filling it unseen.
    return std::filesystem::is_empty(path, ec) && !ec;
}

std::string Absolute(const std::string &path)
{
    // Resolves links and relative parts, since the path is stored for programs that start in other
    // working folders. realpath allocates the result, which must be freed; if it fails, the path
    // stays as given.
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string result = real;
    std::free(real);
    return result;
}

} // namespace

// The order of the arguments is fixed: folder, --gruppe, group. Nothing is undone on failure, and
// a folder already filled in part is refused as not empty on the next run, so it has to be cleared
// first.
int RunInitPraxis(const std::vector<std::string> &args)
{
    if (args.size() != 3 || args[1] != "--gruppe")
        return UsageError("init-praxis braucht einen Ordner und --gruppe <Gruppe>.");
    std::string folder = args[0];
    // With a trailing slash lstat would follow a link; without it a link is seen as such and
    // refused as no folder. "/" itself is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const group *g = ::getgrnam(args[2].c_str());
    if (!g)
        return Fail("Die Gruppe " + args[2] + " gibt es nicht (anlegen mit: groupadd " + args[2] + ").");
    // Copied out, because a later group lookup may overwrite the entry g points to.
    const gid_t gid = g->gr_gid;

    struct stat st{};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return Fail(folder + " ist kein Ordner.");
        if (!IsEmptyFolder(folder))
            return Fail("Der Ordner " + folder + " ist nicht leer; ein Datenordner wird nur in einem leeren "
                        "Ordner angelegt.");
    } else if (::mkdir(folder.c_str(), 0700) != 0) {
        // Until group and mode are set below, a newly made folder is open to its owner alone.
        return Fail("Der Ordner " + folder + " lässt sich nicht anlegen: " + support::SystemErrorText(errno));
    }
    // The root is the group's alone; setgid hands the group on to everything
    // below, and the folders made below take these rights over.
    if (::chown(folder.c_str(), static_cast<uid_t>(-1), gid) != 0)
        return Fail("Der Ordner " + folder + " lässt sich der Gruppe " + args[2] + " nicht geben: "
                    + support::SystemErrorText(errno) + " (nur root oder ein Mitglied der Gruppe darf das).");
    // Must follow chown, which may clear the setgid bit. Unlike the mode given to mkdir, this one
    // is not cut by the umask. 02770 is also what the rule in Rights.cpp asks of a folder.
    if (::chmod(folder.c_str(), 02770) != 0)
        return Fail("Die Rechte von " + folder + " lassen sich nicht setzen: " + support::SystemErrorText(errno));

    // Parents stand before their children in the list, CONFIG before CONFIG/USER; keep that order
    // when adding folders.
    for (const char *sub : NewRootFolders) {
        if (const int err = fileio::MakeFolder(folder + "/" + sub); err != 0)
            return Fail("Der Ordner " + folder + "/" + sub + " lässt sich nicht anlegen: "
                        + support::SystemErrorText(err));
    }
    std::string why;
    // Stops at the first file that fails, so why names that one.
    if (!WriteNewFile(folder + "/CONFIG/STDCONF.INI", StdConf, why)
        || !WriteNewFile(folder + "/CONFIG/AKTE/KATALOG.INI", Catalogue, why)
        || !WriteNewFile(folder + "/CONFIG/AKTE/STANDARD.HLA", Definitions, why))
        return Fail(why);

    // Resolved only now that the folder exists, since realpath fails on a missing path.
    const std::string root = Absolute(folder);
    const std::string admin = "pellidor-admin --data-root " + root;
    std::cout << "Datenordner " << root << " für die Gruppe " << args[2] << " angelegt.\n"
              << "Nächste Schritte:\n"
              << "  1. Gruppen und Titel eintragen: " << root << "/CONFIG/AKTE/KATALOG.INI und STANDARD.HLA\n"
              << "  2. Benutzer anlegen:            " << admin << " add-user <Login> --name \"<Name>\" --id <Kürzel>\n"
              << "  3. Linux-Konto einrichten:      " << admin << " setup-user <Login> --linux-user <Konto>\n"
              << "     (das Konto muss Mitglied der Gruppe " << args[2] << " sein: usermod -aG " << args[2]
              << " <Konto>)\n"
              << "  4. Prüfen:                      " << admin << " check\n";
    return ExitOk;
}

namespace {

// Writes the two values into the registry store of the running process's
// user (HOME and XDG_CONFIG_HOME as they are set).
int WriteStore(const std::string &dataRoot, const std::string &login)
{
    std::string reason;
    // The two values lie under different keys and are written one after the other; if the second
    // fails, the first stays written. Repeating the command writes both again.
    if (!support::WriteRegistryString(support::Hive::CurrentUser, "Software\\Norvex Software\\LOGIN",
                                      "LAST_FOLIANT_DATA_APPPATH", dataRoot, &reason)
        || !support::WriteRegistryString(support::Hive::CurrentUser, "Software\\Norvex Software\\QTX", "LastUser",
                                         login, &reason))
        return Fail(reason.empty() ? "Der Registrierungsspeicher " + support::RegistryStorePath()
                                         + " ließ sich nicht schreiben."
                                   : reason);
    std::cout << "Registrierungsspeicher " << support::RegistryStorePath() << ": Datenordner " << dataRoot
              << ", Benutzer " << login << ".\n";
    return ExitOk;
}

// Writes the store as the account itself, so that its files belong to it:
// a child process takes the account's identity before it touches anything.
int WriteStoreAs(const passwd &account, const std::string &dataRoot, const std::string &login)
{
    // The strings behind the passwd pointers belong to the library and may be overwritten by later
    // lookups, so they are copied before anything else is called.
    const uid_t uid = account.pw_uid;
    const gid_t gid = account.pw_gid;
    const std::string name = account.pw_name;
    const std::string home = account.pw_dir ? account.pw_dir : "";
    // Text still in the buffer would be inherited by the child and printed twice, as the child
    // flushes as well.
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid < 0)
        return Fail("Kein Kindprozess: " + support::SystemErrorText(errno));
    if (pid == 0) {
        // The order matters: supplementary groups and group first, the user last, because after
        // setuid the process may no longer change its groups. If any step fails, the child ends
        // before it writes, or files of root would land in the account's store.
        if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid)
            ::_exit(Fail("Die Identität des Kontos " + name + " lässt sich nicht annehmen."));
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("PELLIDOR_HKCU_FILE");
        // By now HOME names the account's folder and XDG_CONFIG_HOME is unset, so the values of
        // the calling root no longer decide where the store lies.
        const int status = WriteStore(dataRoot, login);
        // _exit does not flush C++ streams, so the success line would be lost without this.
        std::cout.flush();
        ::_exit(status);
    }
    int status = 0;
    // A signal may interrupt the wait; the child is still running then and is waited for again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and counts as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : ExitFailed;
}

bool MemberOf(const passwd &account, gid_t gid)
{
    // The primary group comes from the account entry, and the account need not be listed as a
    // member of it.
    if (account.pw_gid == gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the room is too small, the call returns -1 and puts the number needed into count, so
    // the second try has enough.
    if (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // Cuts the list to the groups really found. The unused places hold 0 and would otherwise make
    // every account look like a member of group 0.
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

} // namespace

int RunSetupUser(const std::string &dataRoot, const std::vector<std::string> &args)
{
    if (args.empty())
        return UsageError("setup-user braucht einen Login-Namen.");
    const std::string login = args[0];
    std::optional<std::string> linuxUser;
    // Arguments are read in pairs; a --linux-user without an account is reported as unknown, and
    // given twice the last one counts.
    for (size_t i = 1; i < args.size(); i += 2) {
        if (args[i] != "--linux-user" || i + 1 >= args.size())
            return UsageError("Unbekannte Angabe " + args[i] + ".");
        linuxUser = args[i + 1];
    }
    const suite::users::UserFile users(suite::UsersFileOf(dataRoot));
    const auto user = users.Find(login);
    if (!user)
        return Fail("Den Benutzer " + login + " gibt es in " + users.Path() + " nicht (anlegen mit add-user).");
    const std::string root = Absolute(dataRoot);

    const passwd *self = ::getpwuid(::geteuid());
    // Both lookups may share one buffer, so self is used only when no account is named and the
    // second lookup does not take place.
    const passwd *account = linuxUser ? ::getpwnam(linuxUser->c_str()) : self;
    if (!account)
        return Fail(linuxUser ? "Das Linux-Konto " + *linuxUser + " gibt es nicht."
                              : std::string("Das eigene Linux-Konto ist unbekannt."));
    struct stat st{};
    // Only a hint: the store can be written without membership, and the account may be added to
    // the group afterwards.
    if (::stat(root.c_str(), &st) == 0 && !MemberOf(*account, st.st_gid))
        std::cerr << "pellidor-admin: Hinweis: " << account->pw_name << " ist nicht Mitglied der Gruppe des "
                  << "Datenordners und kann dort nicht ablegen (usermod -aG <Gruppe> " << account->pw_name
                  << ").\n";
    // Compared by user number, so naming one's own account with --linux-user needs no root and no
    // child process. The store is then found through the caller's environment as it stands.
    if (account->pw_uid == ::geteuid())
        return WriteStore(root, user->login);
    if (::geteuid() != 0)
        return Fail("Den Registrierungsspeicher eines anderen Kontos (" + std::string(account->pw_name)
                    + ") darf nur root schreiben.");
    // Copies the structure but not the strings it points to; WriteStoreAs copies those first.
    const passwd copy = *account;
    return WriteStoreAs(copy, root, user->login);
}

} // namespace admin
