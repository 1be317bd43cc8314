// pellidor-admin: keeps the practice's users file, so that nobody has to
// write a password hash by hand. Usage in docs/data-root.md.

#include "records/Schema.h"
#include "admin/Check.h"
#include "admin/Db.h"
#include "admin/Rights.h"
#include "admin/Setup.h"
#include "suite/files/FileSuite.h"
#include "suite/files/Text.h"
#include "suite/files/Users.h"
#include "support/FileIo.h"
#include "support/Profile.h"
#include "support/TextUtil.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Characters the field ErstelltVon of a record entry holds.
int32_t IdFieldSize()
{
    for (const auto &f : records::PatientAkteFields)
        if (std::string(f.name) == "ErstelltVon")
            return f.size;
    // With no such field the limit is 0, so AddUser refuses any id instead of accepting one of
    // unchecked length.
    return 0;
}

using suite::users::UserFile;

// Exit statuses of the commands implemented here: 1 when a correctly formed call is refused or
// fails, 2 when the arguments themselves are wrong, so a calling script can tell the two apart.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Goes to stdout when asked for with --help, and to stderr after a wrong call, so that it never
// mixes with a command's regular output.
const char *const Usage =
    "Aufruf:\n"
    "  pellidor-admin init-praxis <Ordner> --gruppe <Gruppe>\n"
    "  pellidor-admin --data-root <Ordner> add-user <Login> --name \"<Anzeigename>\" --id <Kürzel> "
    "[--default-right <Stufe>]\n"
    "  pellidor-admin --data-root <Ordner> set-right <Login> <MATCHCODE|*> <Stufe>\n"
    "  pellidor-admin --data-root <Ordner> set-password <Login>\n"
    "  pellidor-admin --data-root <Ordner> list-users\n"
    "  pellidor-admin --data-root <Ordner> setup-user <Login> [--linux-user <Konto>]\n"
    "  pellidor-admin --data-root <Ordner> check [--record-checksums]\n"
    "  pellidor-admin --data-root <Ordner> fix-permissions\n"
    "  pellidor-admin --data-root <Ordner> db init|upgrade|migrate [--server <Verbindung>] [--write-setting]\n"
    "Das Kennwort wird ohne Echo zweimal am Terminal gelesen, sonst als eine Zeile von der Standardeingabe.\n";

// Returns the exit status so that a command can end with "return Fail(...)". Helpers that return a
// bool or an optional call it for the message alone; their callers then end with ExitFailed and
// print nothing more.
int Fail(const std::string &message)
{
    std::cerr << "pellidor-admin: " << message << "\n";
    return ExitFailed;
}

// For calls that are wrong in form: the message is followed by the whole usage text and the status
// is 2.
int UsageError(const std::string &message)
{
    std::cerr << "pellidor-admin: " << message << "\n" << Usage;
    return ExitUsage;
}

// Overwrites the characters before dropping them. clear() alone would only set the length to 0 and
// leave the password in memory, and a plain memset could be optimised away, which sodium_memzero
// rules out.
void Wipe(std::string &secret)
{
    if (!secret.empty())
        sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// One line of stdin without its line end; echo switched off while a terminal types it.
bool ReadSecretLine(const char *prompt, bool terminal, std::string &line)
{
    termios saved{};
    if (terminal) {
        // The prompt goes to stderr, so redirected stdout holds no prompts. The flush makes it
        // appear before the read blocks.
        std::cerr << prompt << std::flush;
        if (tcgetattr(STDIN_FILENO, &saved) != 0)
            return false;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off the Enter key would not show either; ECHONL still echoes the newline, so
        // the next prompt or message starts on its own line.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards terminal input not yet read, so keys pressed before the prompt
        // do not become part of the password.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
            return false;
    }
    line.clear();
    bool got = false;
    // c has to be an int: EOF lies outside the range of a char, and a byte such as 0xFF must not
    // end the loop.
    for (int c; (c = std::getchar()) != EOF;) {
        // Set for a bare newline as well. An empty line therefore counts as read and is refused
        // later as an empty password, while end of input without a single character returns false.
        // A last line without a newline is accepted.
        got = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    // Input with Windows line ends: "abc\r\n" arrives here as "abc\r" and becomes "abc". Only one
    // '\r' is removed; other blanks stay part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Puts the saved settings back before returning, also after end of input; otherwise the shell
    // would be left without echo.
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return got;
}

// The new password: twice at a terminal, once from a script's stdin.
std::optional<std::string> ReadNewPassword()
{
    bool terminal = isatty(STDIN_FILENO) == 1;
    std::string first, second;
    if (!ReadSecretLine("Kennwort: ", terminal, first)) {
        Fail("Kein Kennwort gelesen.");
        return std::nullopt;
    }
    if (terminal) {
        // The comparison runs only if the second read succeeded, so end of input at the repeat
        // prompt counts as a mismatch.
        bool same = ReadSecretLine("Kennwort wiederholen: ", terminal, second) && second == first;
        Wipe(second);
        if (!same) {
            Wipe(first);
            Fail("Die Kennwörter stimmen nicht überein.");
            return std::nullopt;
        }
    }
    // Reached from both ways of input: two empty entries at the terminal match each other and are
    // stopped only here.
    if (first.empty()) {
        Fail("Ein leeres Kennwort ist nicht erlaubt.");
        return std::nullopt;
    }
    return first;
}

// True if the text holds no control character, so a value cannot carry a line break into the
// line-based users file. The loop variable must be unsigned: the bytes of "ü" in UTF-8 are 0xC3
// 0xBC, which as signed chars would be negative and count as smaller than a blank.
bool IsPlainText(const std::string &value)
{
    for (unsigned char c : value)
        if (c < ' ' || c == 0x7F)
            return false;
    return true;
}

// Writes one key of the users file and reports a failure itself, with the writer's own reason if
// it gives one. Callers only have to stop.
bool Write(const UserFile &file, const std::string &section, const std::string &key, const std::string &value)
{
    std::string reason;
    if (support::TryWriteProfileString(file.Path(), section, key, value, &reason))
        return true;
    Fail(reason.empty() ? "Die Benutzerdatei " + file.Path() + " konnte nicht geschrieben werden." : reason);
    return false;
}

// Reads the new password and returns its hash; the password itself is wiped.
std::optional<std::string> NewPasswordHash()
{
    auto password = ReadNewPassword();
    if (!password)
        return std::nullopt;
    std::optional<std::string> hash;
    // An exception from hashing is caught here so that the password is still wiped below. The hash
    // then stays empty, which callers treat as a failure already reported.
    try {
        hash = suite::users::HashPassword(*password);
    } catch (const std::exception &e) {
        Fail(e.what());
    }
    Wipe(*password);
    return hash;
}

// A new users file starts with a note for whoever opens it, and the list of
// logins at the top where a reader looks first.
// It holds password hashes: made for the practice's group only, never for
// others, whatever the umask; later writes keep its rights.
bool StartUsersFile(const UserFile &file)
{
    const std::string head = "; Benutzer der Praxis. Mit pellidor-admin pflegen: Kennwörter stehen hier nur als "
                             "Argon2id-Hash.\n"
                             "[USERS]\n"
                             "LOGINS=\n";
    const int fd = support::fileio::CreateFile(file.Path(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                                               support::fileio::Secrecy::Secret);
    // A short write counts as a failure too. The fsync brings write errors up now, while the file
    // can still be removed.
    bool written = fd >= 0 && ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size())
                   && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (written)
        return true;
    // Removes the partly written file; otherwise the next add-user would find it existing and skip
    // writing the head. If opening failed, nothing was created here, so whatever stands at that
    // path is left alone.
    if (fd >= 0)
        ::unlink(file.Path().c_str());
    Fail("Die Benutzerdatei " + file.Path() + " konnte nicht angelegt werden.");
    return false;
}

// Creates a user from a login followed by option and value pairs. All checks come first, then the
// password, then the writes.
int AddUser(const UserFile &file, const std::vector<std::string> &args)
{
    if (args.empty())
        return UsageError("add-user braucht einen Login-Namen.");
    std::string login = args[0], name, id, defaultRight = "2";
    bool haveName = false, haveId = false;
    // Options are read in pairs from index 1. For "anna --name Anna --id" there are four
    // arguments, so at i = 3 the value is missing and "--id" is named in the message. An option
    // given twice keeps its last value.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return UsageError("Wert fehlt nach " + args[i] + ".");
        if (args[i] == "--name") {
            name = args[i + 1];
            haveName = true;
        } else if (args[i] == "--id") {
            id = args[i + 1];
            haveId = true;
        } else if (args[i] == "--default-right") {
            defaultRight = args[i + 1];
        } else {
            return UsageError("Unbekannte Angabe " + args[i] + ".");
        }
    }
    if (!suite::users::IsValidLoginName(login))
        return Fail("Login-Namen bestehen aus 1 bis 64 Zeichen A-Z, a-z, 0-9, Punkt, Unterstrich, Bindestrich.");
    if (!haveName || !haveId || support::text::TrimSpaceTab(name).empty() || support::text::TrimSpaceTab(id).empty())
        return UsageError("add-user braucht --name und --id.");
    // Checked before trimming, so a tab is refused even at the edge of a name, where the trimming
    // below would have removed it.
    if (!IsPlainText(name) || !IsPlainText(id))
        return Fail("Name und Kürzel dürfen keine Steuerzeichen enthalten.");
    name = std::string(support::text::TrimSpaceTab(name));
    id = std::string(support::text::TrimSpaceTab(id));
    // The id is written into every record entry the user files; one longer
    // than that field would make every filing of the user fail.
    const int32_t idLimit = IdFieldSize();
    const size_t idLength = records::TextLength(id);
    if (idLength > static_cast<size_t>(idLimit))
        return Fail("Das Kürzel ist " + std::to_string(idLength) + " Zeichen lang; das Feld \"ErstelltVon\" der "
                    "Akteneinträge fasst höchstens " + std::to_string(idLimit) + " Zeichen.");
    // The default "2" takes the same path as a given value. The parsed number is what gets
    // written, not the text as typed.
    auto level = suite::text::ParseInt32(defaultRight);
    if (!level)
        return Fail("Die Stufe muss eine ganze Zahl sein.");
    // The list is compared without regard to case, so "Anna" is refused if "anna" is listed. It is
    // searched in addition to Find because a listed login may have no entry of its own, a case
    // ListUsers also handles.
    bool listed = false;
    for (const auto &l : file.Logins())
        listed = listed || suite::text::EqualsNoCase(l, login);
    if (listed || file.Find(login))
        return Fail("Den Benutzer " + login + " gibt es schon.");
    // The program names users by display name (rights, USEREXT.INI), so two
    // users with one name could not be told apart.
    if (auto same = file.LoginsNamed(name); !same.empty())
        return Fail("Den Namen \"" + name + "\" trägt schon der Benutzer " + same.front() + ".");

    // Nothing is written before the password is known, so a refused or
    // cancelled entry leaves the file as it was. The section is complete
    // before the login joins the list, so a listed user always has a password.
    auto hash = NewPasswordHash();
    if (!hash)
        return ExitFailed;
    std::error_code ec;
    support::fileio::MakeFolders(support::fileio::ParentFolder(file.Path()));
    if (!std::filesystem::exists(file.Path(), ec) && !StartUsersFile(file))
        return ExitFailed;
    std::string section = suite::users::SectionOf(login);
    // The writes stop at the first failure. Keys written before it stay in the file, but the login
    // is not yet in the list.
    if (!Write(file, section, "NAME", name) || !Write(file, section, "ID", id) ||
        !Write(file, section, "DEFAULTRIGHT", std::to_string(*level)) || !Write(file, section, "HASH", *hash))
        return ExitFailed;
    // The list is rebuilt with the new login at the end: "anna" and "bert" give "anna,bert," and
    // then "anna,bert,carl". For the first user it is just the login, without a comma.
    std::string logins;
    for (const auto &l : file.Logins())
        logins += l + ",";
    if (!Write(file, "USERS", "LOGINS", logins + login))
        return ExitFailed;
    std::cout << "Benutzer " << login << " angelegt.\n";
    return ExitOk;
}

// Sets a user's level for one match code, or with "*" the DEFAULTRIGHT that add-user also writes.
// Everything is checked before the single write.
int SetRight(const UserFile &file, const std::vector<std::string> &args)
{
    if (args.size() != 3)
        return UsageError("set-right braucht Login, Match-Code und Stufe.");
    auto user = file.Find(args[0]);
    if (!user)
        return Fail("Den Benutzer " + args[0] + " gibt es nicht.");
    auto level = suite::text::ParseInt32(args[2]);
    if (!level)
        return Fail("Die Stufe muss eine ganze Zahl sein.");
    std::string key;
    if (args[1] == "*")
        key = "DEFAULTRIGHT";
    else if (suite::users::IsValidMatchCode(args[1]))
        key = suite::users::RightKeyOf(args[1]);
    else
        return Fail("Ungültiger Match-Code.");
    // The section is named after the login as Find returned it, not as it was typed.
    if (!Write(file, suite::users::SectionOf(user->login), key, std::to_string(*level)))
        return ExitFailed;
    std::cout << "Stufe gesetzt.\n";
    return ExitOk;
}

// Replaces only the HASH key; name, id and levels stay. The user is looked up before the prompt,
// so nobody types a password for a login that does not exist.
int SetPassword(const UserFile &file, const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return UsageError("set-password braucht einen Login-Namen.");
    auto user = file.Find(args[0]);
    if (!user)
        return Fail("Den Benutzer " + args[0] + " gibt es nicht.");
    auto hash = NewPasswordHash();
    if (!hash || !Write(file, suite::users::SectionOf(user->login), "HASH", *hash))
        return ExitFailed;
    std::cout << "Kennwort gesetzt.\n";
    return ExitOk;
}

// Prints one tab-separated line per login in the list. Missing and unreadable files get their own
// messages, so neither looks like a practice without users.
int ListUsers(const UserFile &file)
{
    if (::access(file.Path().c_str(), F_OK) != 0)
        return Fail("Die Benutzerdatei " + file.Path() + " gibt es nicht; add-user legt sie mit dem ersten Benutzer an.");
    if (::access(file.Path().c_str(), R_OK) != 0)
        return Fail("Die Benutzerdatei " + file.Path() + " darf nicht gelesen werden.");
    std::cout << "LOGIN\tKÜRZEL\tSTANDARDSTUFE\tNAME\n";
    for (const auto &login : file.Logins()) {
        auto user = file.Find(login);
        // A listed login without an entry is still shown, with dashes, so that the gap is visible.
        if (!user) {
            std::cout << login << "\t-\t-\t(kein Eintrag)\n";
            continue;
        }
        std::string level = support::ReadProfileString(file.Path(), suite::users::SectionOf(login), "DEFAULTRIGHT");
        // A missing level shows as 0, not as the 2 that add-user writes by default. A user without
        // a hash gets a fifth column saying so.
        std::cout << user->login << "\t" << user->id << "\t" << (level.empty() ? "0" : level) << "\t" << user->name
                  << (user->hasHash ? "" : "\t(kein Kennwort)") << "\n";
    }
    return ExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << Usage;
        return ExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << Usage;
        return ExitOk;
    }
    // Handled before --data-root is required, because this command creates the folder that all
    // others expect to exist.
    if (args[0] == "init-praxis")
        return admin::RunInitPraxis(std::vector<std::string>(args.begin() + 1, args.end()));
    if (args.size() < 3 || args[0] != "--data-root")
        return UsageError("--data-root <Ordner> und ein Befehl werden gebraucht.");
    std::string dataRoot = args[1];
    // "/srv/akten//" becomes "/srv/akten"; the size check keeps a lone "/" from becoming empty.
    while (dataRoot.size() > 1 && dataRoot.back() == '/')
        dataRoot.pop_back();
    std::string command = args[2];
    std::vector<std::string> rest(args.begin() + 3, args.end());
    // Every command works on an existing data root; a mistyped folder must
    // not look like a practice without users.
    std::error_code error;
    if (!std::filesystem::is_directory(dataRoot, error))
        return Fail("Den Datenordner " + dataRoot + " gibt es nicht, oder er ist kein Ordner.");
    // libsodium has to be initialised before its other functions are used. A negative result is
    // the only failure; 1 means it was already initialised.
    if (sodium_init() < 0)
        return Fail("libsodium konnte nicht gestartet werden.");
    support::SetDataRoot(dataRoot);
    UserFile file(suite::UsersFileOf(dataRoot));

    if (command == "add-user")
        return AddUser(file, rest);
    if (command == "set-right")
        return SetRight(file, rest);
    if (command == "set-password")
        return SetPassword(file, rest);
    if (command == "setup-user")
        return admin::RunSetupUser(dataRoot, rest);
    if (command == "fix-permissions")
        return admin::RunFixPermissions(dataRoot, rest);
    if (command == "check")
        return admin::RunCheck(dataRoot, rest);
    if (command == "db")
        return admin::RunDb(dataRoot, rest);
    if (command == "list-users")
        return rest.empty() ? ListUsers(file) : UsageError("list-users hat keine Angaben.");
    return UsageError("Unbekannter Befehl " + command + ".");
}
