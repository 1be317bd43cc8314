#pragma once

#include <string>

namespace app {

// The sign-in password remembered per user in LocalDataDir/HLUSER.INI,
// section "ANMELDUNG", key = user name.
//
// New values are sealed with libsodium's secretbox under a random key that
// lives beside the INI file in a key file only its owner may read; they are
// stored as Marker followed by base64url(nonce | ciphertext). Values without
// the marker come from older versions, which only disguised the password with
// ScrambleText; they are still read so that the next start signs in silently,
// and the next successful sign-in replaces them with the sealed form.
class RememberedPassword
{
public:
    static constexpr const char *Marker = "sb1:";
    static constexpr const char *KeyFileName = "HLUSER.KEY";

    explicit RememberedPassword(std::string localDataDir);

    // The remembered password, "" when there is none or it cannot be opened
    // (missing, unsafe or different key, damaged value).
    std::string Read(const std::string &userName) const;

    // Seals and writes the password; creates the key on first use. An empty
    // password writes nothing. False when nothing was written.
    bool Store(const std::string &userName, const std::string &password) const;

    std::string IniFile() const;
    std::string KeyFile() const;

private:
    std::string m_localDataDir;
};

} // namespace app
