#include "app/logic/RememberedPassword.h"

#include "support/Profile.h"
#include "support/Standardprozeduren.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

constexpr const char *Section = "ANMELDUNG";
constexpr int Base64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Key bytes that are wiped when they go out of scope.
struct SecretKey
{
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    SecretKey() = default;
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

// A text that is wiped when it goes out of scope.
struct WipedBuffer
{
    std::vector<unsigned char> bytes;
    explicit WipedBuffer(size_t size) : bytes(size) {}
    ~WipedBuffer()
    {
        if (!bytes.empty())
            sodium_memzero(bytes.data(), bytes.size());
    }
};

enum class KeyState { Loaded, Missing, Unsafe, Unreadable };

bool readAll(int fd, unsigned char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A key file counts only when it is a regular file of the right size, owned
// by us and closed to everybody else: a key others could read or replace
// would protect nothing, and a password sealed under it must not be trusted.
KeyState loadKey(const std::string &path, SecretKey &key)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return KeyState::Missing;
        if (errno == ELOOP || errno == EACCES || errno == EPERM)
            return KeyState::Unsafe;
        return KeyState::Unreadable;
    }
    struct stat st {};
    KeyState state = KeyState::Unsafe;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0
        && st.st_size == static_cast<off_t>(sizeof key.bytes)) {
        state = readAll(fd, key.bytes, sizeof key.bytes) ? KeyState::Loaded : KeyState::Unreadable;
    }
    ::close(fd);
    return state;
}

void syncFolder(const std::string &folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a fresh key to a private temporary file and moves it into place.
// Without an old file the move is a link, which fails when another start
// created the key meanwhile; that key is then used, so both agree on it.
// An unsafe old file is replaced in one rename.
bool createKey(const std::string &folder, const std::string &path, bool replace, SecretKey &key)
{
    crypto_secretbox_keygen(key.bytes);
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data()); // mode 0600, created exclusively
    if (fd < 0)
        return false;
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, key.bytes, sizeof key.bytes)
                   && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (replace) {
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            ::unlink(tmp.c_str());
            return false;
        }
        syncFolder(folder);
        return true;
    }
    int linked = ::link(tmp.c_str(), path.c_str());
    int linkError = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) {
        syncFolder(folder);
        return true;
    }
    if (linkError == EEXIST)
        return loadKey(path, key) == KeyState::Loaded;
    return false;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

RememberedPassword::RememberedPassword(std::string localDataDir)
    : m_localDataDir(std::move(localDataDir))
{
}

std::string RememberedPassword::IniFile() const
{
    return m_localDataDir + "/HLUSER.INI";
}

std::string RememberedPassword::KeyFile() const
{
    return m_localDataDir + "/" + KeyFileName;
}

std::string RememberedPassword::Read(const std::string &userName) const
{
    std::string stored = support::ReadProfileString(IniFile(), Section, userName);
    if (stored.empty())
        return {};
    if (!startsWith(stored, Marker)) {
        // Left by an older version: read it once more, it is replaced with
        // the sealed form after the next successful sign-in.
        try {
            return support::UnscrambleText(stored);
        } catch (const std::exception &) {
            return {};
        }
    }
    if (!sodiumReady())
        return {};

    const std::string encoded = stored.substr(std::strlen(Marker));
    if (encoded.empty())
        return {};
    std::vector<unsigned char> box(encoded.size());
    size_t boxLength = 0;
    const char *end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &boxLength, &end,
                          Base64Variant)
            != 0
        || end != encoded.data() + encoded.size()
        || boxLength < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {};

    SecretKey key;
    if (loadKey(KeyFile(), key) != KeyState::Loaded)
        return {};
    const size_t cipherLength = boxLength - crypto_secretbox_NONCEBYTES;
    WipedBuffer plain(cipherLength - crypto_secretbox_MACBYTES + 1);
    if (crypto_secretbox_open_easy(plain.bytes.data(), box.data() + crypto_secretbox_NONCEBYTES, cipherLength,
                                   box.data(), key.bytes)
        != 0)
        return {};
    return std::string(reinterpret_cast<const char *>(plain.bytes.data()), cipherLength - crypto_secretbox_MACBYTES);
}

bool RememberedPassword::Store(const std::string &userName, const std::string &password) const
{
    if (password.empty() || !sodiumReady())
        return false;

    // The same password already sealed under the current, safe key: a new
    // write would differ only in its nonce, so the file stays as it is and
    // start-up does not wait for the disk.
    if (startsWith(support::ReadProfileString(IniFile(), Section, userName), Marker)) {
        std::string current = Read(userName);
        const bool same = current.size() == password.size()
            && sodium_memcmp(current.data(), password.data(), password.size()) == 0;
        sodium_memzero(current.data(), current.size());
        if (same)
            return true;
    }

    SecretKey key;
    switch (loadKey(KeyFile(), key)) {
    case KeyState::Loaded:
        break;
    case KeyState::Missing:
        if (!createKey(m_localDataDir, KeyFile(), false, key))
            return false;
        break;
    case KeyState::Unsafe:
        // Whatever was sealed under that key is lost; a new key makes the
        // remembered passwords safe again from this one on.
        if (!createKey(m_localDataDir, KeyFile(), true, key))
            return false;
        break;
    case KeyState::Unreadable:
        return false;
    }

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(password.data()), password.size(), box.data(),
                          key.bytes);

    const size_t encodedSize = sodium_base64_ENCODED_LEN(box.size(), Base64Variant);
    std::string encoded(encodedSize, '\0');
    sodium_bin2base64(encoded.data(), encodedSize, box.data(), box.size(), Base64Variant);
    encoded.resize(std::strlen(encoded.c_str()));

    return support::TryWriteProfileString(IniFile(), Section, userName, Marker + encoded);
}

} // namespace app
