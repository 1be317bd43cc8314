/*
 * Answers who a user is, what they may do and whether their password fits, from one profile file
 * and libsodium's password hashing. UserFile holds only the path and looks values up again on each
 * call, so an edit to the file needs no reload here. Logins supplies the listed spelling, Find
 * turns a typed name into a User with that spelling, and AccessRight and CheckPassword build the
 * section name from User::login. A User should therefore come from Find or FindByNameOrLogin.
 */
#include "suite/files/Users.h"

#include "suite/files/Text.h"
#include "support/Profile.h"
#include "support/TextUtil.h"

#include <sodium.h>

#include <stdexcept>
#include <string_view>

namespace suite::users {

namespace {

bool SodiumReady()
{
    // The static runs sodium_init once, even with several threads. It returns 1 when the library
    // was already started, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

bool IsValidLoginName(const std::string &login)
{
    if (login.empty() || login.size() > 64)
        return false;
    for (char c : login) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool IsValidMatchCode(const std::string &matchCode)
{
    if (matchCode.empty() || matchCode.size() > 128)
        return false;
    // The loop variable is unsigned so that bytes above 0x7F, such as those of a UTF-8 umlaut,
    // pass; as negative chars they would fall under the blank test.
    for (unsigned char c : matchCode)
        if (c <= ' ' || c == 0x7F || c == '=' || c == '[' || c == ']' || c == ';')
            return false;
    return true;
}

std::string HashPassword(const std::string &password)
{
    if (!SodiumReady())
        throw std::runtime_error("libsodium konnte nicht gestartet werden");
    char hash[crypto_pwhash_STRBYTES];
    // Each call draws a new random salt, so hashing one password twice gives two different
    // strings. Hashes can only be checked by VerifyPassword, not compared.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Kennwort-Hash konnte nicht berechnet werden (zu wenig Speicher)");
    return hash;
}

namespace {

// A decimal number of at most 10 digits, no sign, no leading zero.
bool ReadCost(std::string_view &s, std::string_view name, unsigned long long &value)
{
    if (!s.starts_with(name))
        return false;
    s.remove_prefix(name.size());
    std::size_t n = 0;
    value = 0;
    // Reading stops after eleven digits: enough to recognise a number that is too long, and too
    // few to overflow 64 bits.
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 11) {
        value = value * 10 + static_cast<unsigned long long>(s[n] - '0');
        ++n;
    }
    // "0" passes here and is left to the range check, while "08" is refused for its leading zero.
    if (n == 0 || n > 10 || (n > 1 && s[0] == '0'))
        return false;
    s.remove_prefix(n);
    return true;
}

} // namespace

bool HashWithinLimits(const std::string &hash)
{
    std::string_view s = hash;
    if (!s.starts_with("$argon2id$v=19$"))
        return false;
    s.remove_prefix(std::string_view("$argon2id$v=19$").size());
    unsigned long long m = 0, t = 0, p = 0;
    // Each ReadCost cuts what it read off the front of s, so the order is fixed. For
    // "m=65536,t=2,p=1$" the rest is ",t=2,p=1$", then ",p=1$", then "$".
    if (!ReadCost(s, "m=", m) || !ReadCost(s, ",t=", t) || !ReadCost(s, ",p=", p) || !s.starts_with("$"))
        return false;
    return t >= 1 && t <= HashLimits::MaxTimeCost && m >= HashLimits::MinMemoryKiB && m <= HashLimits::MaxMemoryKiB
           && p == HashLimits::Lanes;
}

// What HashPassword writes must sign in.
static_assert(crypto_pwhash_OPSLIMIT_INTERACTIVE <= HashLimits::MaxTimeCost);
// libsodium counts memory in bytes, the hash string in KiB: 67108864 / 1024 = 65536, exactly the
// limit.
static_assert(crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024 <= HashLimits::MaxMemoryKiB);

bool VerifyPassword(const std::string &hash, const std::string &password)
{
    // Only libsodium's own Argon2id strings within the limits are accepted;
    // anything else in the file (a hand-written text, a cut-off hash, costs
    // raised by hand) refuses the sign-in without being computed.
    if (!SodiumReady() || !HashWithinLimits(hash) || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    // The verifier expects a zero-terminated string. The size check above leaves at least one zero
    // of this buffer behind the copied hash.
    char buffer[crypto_pwhash_STRBYTES] = {};
    hash.copy(buffer, hash.size());
    return crypto_pwhash_str_verify(buffer, password.data(), password.size()) == 0;
}

std::string SectionOf(const std::string &login)
{
    return "USER:" + login;
}

std::string RightKeyOf(const std::string &matchCode)
{
    return "RIGHT." + text::UpperAscii(matchCode);
}

std::vector<std::string> UserFile::Logins() const
{
    std::vector<std::string> logins;
    std::string list = support::ReadProfileString(m_path, "USERS", "LOGINS");
    std::size_t start = 0;
    // After a trailing comma start equals the size. That last round sees an empty name, which is
    // not valid, and ends the loop.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        // Without a further comma the length comes out far too large, and substr cuts it to the
        // end of the list.
        std::string login(support::text::TrimSpaceTab(std::string_view(list).substr(start, comma - start)));
        bool seen = false;
        for (const auto &l : logins)
            seen = seen || text::EqualsNoCase(l, login);
        if (IsValidLoginName(login) && !seen)
            logins.push_back(login);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return logins;
}

std::string UserFile::Value(const std::string &login, const std::string &key) const
{
    return support::ReadProfileString(m_path, SectionOf(login), key);
}

std::optional<User> UserFile::Find(const std::string &login) const
{
    std::string wanted(support::text::TrimSpaceTab(login));
    if (!IsValidLoginName(wanted))
        return std::nullopt;
    User user;
    user.login = wanted;
    // The listed spelling wins over the typed one. A login missing from the list keeps its typed
    // spelling and is still found when its section holds a name, id or hash.
    for (const auto &listed : Logins())
        if (text::EqualsNoCase(listed, wanted))
            user.login = listed;
    user.name = Value(user.login, "NAME");
    user.id = Value(user.login, "ID");
    user.hasHash = !Value(user.login, "HASH").empty();
    if (user.name.empty() && user.id.empty() && !user.hasHash)
        return std::nullopt;
    return user;
}

std::vector<std::string> UserFile::LoginsNamed(const std::string &name) const
{
    std::vector<std::string> logins;
    std::string wanted(support::text::TrimSpaceTab(name));
    for (const auto &login : Logins()) {
        std::string display(support::text::TrimSpaceTab(Value(login, "NAME")));
        if (!display.empty() && text::EqualsNoCase(display, wanted))
            logins.push_back(login);
    }
    return logins;
}

std::optional<User> UserFile::FindByNameOrLogin(const std::string &name) const
{
    std::string wanted(support::text::TrimSpaceTab(name));
    if (wanted.empty())
        return std::nullopt;
    // Display names are tried before logins: if one user's display name is "abc" and another's
    // login is "abc", the first one is returned.
    for (const auto &login : Logins()) {
        std::string display = Value(login, "NAME");
        if (!display.empty() && text::EqualsNoCase(support::text::TrimSpaceTab(display), wanted))
            return Find(login);
    }
    return Find(wanted);
}

int32_t UserFile::AccessRight(const User &user, const std::string &matchCode) const
{
    std::string code(support::text::TrimSpaceTab(matchCode));
    if (IsValidMatchCode(code)) {
        // Only a value that parses decides. A stored 0 is returned as it is, while an empty or
        // malformed entry falls through to the default level.
        if (auto level = text::ParseInt32(Value(user.login, RightKeyOf(code))))
            return *level;
    }
    if (auto level = text::ParseInt32(Value(user.login, "DEFAULTRIGHT")))
        return *level;
    return 0;
}

bool UserFile::CheckPassword(const User &user, const std::string &password) const
{
    std::string hash = Value(user.login, "HASH");
    bool ok = !hash.empty() && VerifyPassword(hash, password);
    // The local copy of the hash is wiped before its memory is released, after a failed check as
    // well.
    sodium_memzero(hash.data(), hash.size());
    return ok;
}

} // namespace suite::users
