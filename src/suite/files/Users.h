#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The practice's users in "CONFIG/USER.SET". Format in docs/data-root.md.
namespace suite::users {

struct User
{
    std::string login; // as listed in [USERS] LOGINS when listed there
    std::string name;  // display name
    std::string id;    // short user id
    bool hasHash = false;
};

// Login names are 1 to 64 of A-Z a-z 0-9 . _ - so that they can stand in a
// section name, a key and a file name without any escaping.
bool IsValidLoginName(const std::string &login);
// Match codes that can stand in a key: no blanks, "=", "[", "]", ";" or control characters.
bool IsValidMatchCode(const std::string &matchCode);

// An Argon2id hash in libsodium's string form; throws std::runtime_error when
// libsodium cannot work (no memory). The password is never part of the message.
std::string HashPassword(const std::string &password);
// False for anything but a hash within HashLimits, without running Argon2id
// on any other.
bool VerifyPassword(const std::string &hash, const std::string &password);

// The costs HashPassword writes are the most a sign-in accepts: a hash
// edited by hand to a larger time or memory cost would hold every
// workstation at start-up for minutes and gigabytes.
struct HashLimits
{
    static constexpr unsigned long long MaxTimeCost = 2;        // t: passes
    static constexpr unsigned long long MaxMemoryKiB = 65536;   // m: 64 MiB
    static constexpr unsigned long long MinMemoryKiB = 8;       // m: Argon2's least for one lane
    static constexpr unsigned long long Lanes = 1;              // p
};
// True for "$argon2id$v=19$m=<m>,t=<t>,p=<p>$<salt>$<hash>" with
// 1 <= t <= MaxTimeCost, MinMemoryKiB <= m <= MaxMemoryKiB and p = Lanes,
// the numbers in plain decimal digits.
bool HashWithinLimits(const std::string &hash);

std::string SectionOf(const std::string &login);
// "RIGHT." followed by the upper-cased match code.
std::string RightKeyOf(const std::string &matchCode);

class UserFile
{
public:
    explicit UserFile(std::string path) : m_path(std::move(path)) {}
    const std::string &Path() const { return m_path; }

    // [USERS] LOGINS, valid names only, each once, in their order.
    std::vector<std::string> Logins() const;
    // The user with this login name (letter case ignored); nullopt when the
    // name is not valid or the file knows no such user.
    std::optional<User> Find(const std::string &login) const;
    // The first listed user whose display name equals `name`, else the user
    // whose login name it is (letter case ignored for both).
    std::optional<User> FindByNameOrLogin(const std::string &name) const;
    // The listed users whose display name equals `name` (trimmed, letter case ignored).
    std::vector<std::string> LoginsNamed(const std::string &name) const;
    // The user's level for the match code, else the user's default level, else 0.
    int32_t AccessRight(const User &user, const std::string &matchCode) const;
    // True when `password` matches the stored hash; false without a hash.
    bool CheckPassword(const User &user, const std::string &password) const;
    // The stored Argon2id hash string, "" when there is none.
    std::string HashOf(const User &user) const { return Value(user.login, "HASH"); }

private:
    std::string Value(const std::string &login, const std::string &key) const;

    std::string m_path;
};

} // namespace suite::users
