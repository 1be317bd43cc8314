#pragma once

#include <string>

namespace suite {

// Remembers, on this computer, which password was last verified against which
// stored hash, so that the next silent sign-in with the same password does not
// pay for a second Argon2id run (a few hundred milliseconds at every start).
//
// An entry is a keyed BLAKE2b tag over login, stored hash and password, under
// a random key only the owner can read. Whoever can read that key can also
// read the remembered password beside it, so the memo gives nothing away that
// was not readable before. A changed hash (new password set by the
// administrator) or a damaged memo simply means the full check runs again.
class SignInMemo
{
public:
    explicit SignInMemo(std::string folder);

    bool Remembers(const std::string &login, const std::string &hash, const std::string &password) const;
    void Note(const std::string &login, const std::string &hash, const std::string &password) const;

    std::string KeyFile() const;
    std::string MemoFile() const;

private:
    bool Tag(const std::string &login, const std::string &hash, const std::string &password, bool createKey,
             std::string &tagHex) const;

    std::string m_folder;
};

} // namespace suite
