/*
 * Notes on this computer that a password passed the check against a stored hash, so the costly
 * check can be skipped next time. What is written is a keyed hash, the tag, over login, stored
 * hash and password; the random key lies in a file beside it. Note creates the key if needed and
 * stores the tag, Remembers computes it again and compares. A changed stored hash gives another
 * tag, so an old entry stops matching by itself.
 */
#include "suite/files/SignInMemo.h"

#include "support/Profile.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace suite {

namespace {

constexpr const char *Section = "VERIFIED";
constexpr size_t KeySize = crypto_generichash_KEYBYTES;
using Key = std::array<unsigned char, KeySize>;

// Reads the key only from a regular file of our own that nobody else may read.
bool ReadKey(const std::string &path, Key &key)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The open descriptor is examined, not the path, so the file tested is the file read. Mode
    // 0600 passes; 0640 shares bit 040 with the mask 077 and is refused.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0
        && st.st_size == static_cast<off_t>(KeySize)
        && read(fd, key.data(), KeySize) == static_cast<ssize_t>(KeySize);
    close(fd);
    return ok;
}

// A new key goes through a private temporary file and a link, so a key file
// is either absent or complete, and two starts at once end with one key.
bool CreateKey(const std::string &path, Key &key)
{
    std::string temp = path + ".tmp-" + std::to_string(getpid());
    // Removes a leftover of an earlier process with the same id, on which O_EXCL would fail.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    randombytes_buf(key.data(), KeySize);
    bool written = write(fd, key.data(), KeySize) == static_cast<ssize_t>(KeySize) && fsync(fd) == 0;
    close(fd);
    // Unlike rename, link fails if the target exists, so it cannot overwrite a key that another
    // start has just put there.
    if (written && link(temp.c_str(), path.c_str()) != 0) {
        // An unusable key (wrong owner or mode, damaged) is replaced; one that
        // another start has just written is taken as it is.
        written = errno == EEXIST && !ReadKey(path, key) && rename(temp.c_str(), path.c_str()) == 0;
        if (!written)
            written = ReadKey(path, key);
    }
    unlink(temp.c_str());
    return written;
}

} // namespace

SignInMemo::SignInMemo(std::string folder) : m_folder(std::move(folder)) {}

std::string SignInMemo::KeyFile() const { return m_folder + "/SIGNIN.KEY"; }
std::string SignInMemo::MemoFile() const { return m_folder + "/SIGNIN.INI"; }

bool SignInMemo::Tag(const std::string &login, const std::string &hash, const std::string &password, bool createKey,
                     std::string &tagHex) const
{
    // sodium_init gives 1 when it has already run, so only a negative result is a failure.
    if (m_folder.empty() || sodium_init() < 0)
        return false;
    Key key{};
    bool haveKey = ReadKey(KeyFile(), key);
    if (!haveKey && createKey) {
        std::error_code ec;
        std::filesystem::create_directories(m_folder, ec);
        haveKey = CreateKey(KeyFile(), key);
    }
    if (!haveKey)
        return false;

    crypto_generichash_state state;
    crypto_generichash_init(&state, key.data(), key.size(), crypto_generichash_BYTES);
    // A zero byte closes each part. Without it "ab" and "c" would feed the same bytes as "a" and
    // "bc".
    const unsigned char zero = 0;
    for (const std::string *part : {&login, &hash, &password}) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(part->data()), part->size());
        crypto_generichash_update(&state, &zero, 1);
    }
    std::array<unsigned char, crypto_generichash_BYTES> tag{};
    crypto_generichash_final(&state, tag.data(), tag.size());
    sodium_memzero(key.data(), key.size());

    // Two hex digits per byte and a terminating zero: 32 bytes need 65 characters, and pop_back
    // leaves 64.
    tagHex.assign(tag.size() * 2 + 1, '\0');
    sodium_bin2hex(tagHex.data(), tagHex.size(), tag.data(), tag.size());
    tagHex.pop_back();
    return true;
}

bool SignInMemo::Remembers(const std::string &login, const std::string &hash, const std::string &password) const
{
    std::string expected;
    // Asks for no new key, since no stored tag could match one.
    if (hash.empty() || password.empty() || !Tag(login, hash, password, false, expected))
        return false;
    const std::string stored = support::ReadProfileString(MemoFile(), Section, login);
    // sodium_memcmp needs equal lengths, so these are compared first; a missing entry fails there.
    return stored.size() == expected.size() && sodium_memcmp(stored.data(), expected.data(), expected.size()) == 0;
}

// Reports no failure: without an entry the next sign-in just runs the full check.
void SignInMemo::Note(const std::string &login, const std::string &hash, const std::string &password) const
{
    std::string tag;
    if (!hash.empty() && !password.empty() && Tag(login, hash, password, true, tag))
        support::WriteProfileString(MemoFile(), Section, login, tag);
}

} // namespace suite
