/*
 * Computes SHA-256 through OpenSSL's EVP interface, for data fed in pieces or for a whole file.
 * The constructor starts a digest, update feeds it, and finishHex ends it and starts the next one
 * in the same context. Sha256OfFile runs one such object over a read loop and hands errors back as
 * errno values.
 */
#include "support/Sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace support {

struct Sha256::State
{
    EVP_MD_CTX *ctx = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->ctx = EVP_MD_CTX_new();
    if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_state->ctx);
}

void Sha256::update(const void *data, size_t size)
{
    // With size 0 the data pointer is never used.
    if (size > 0)
        EVP_DigestUpdate(m_state->ctx, data, size);
}

std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->ctx, digest, &length);
    // A finished context takes no more data until it is initialised again.
    EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3A gives "3a".
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0F]);
    }
    return hex;
}

int Sha256OfFile(const std::string &path, std::string &hex, uint64_t &size)
{
    size = 0;
    // O_NONBLOCK keeps the open from waiting for a writer when path names a FIFO; the type check
    // below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        ::close(fd);
        return e;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first, because close may change errno. On this path hex stays untouched while
            // size holds the bytes read so far.
            const int e = errno;
            ::close(fd);
            return e;
        }
        if (got == 0)
            break;
        hash.update(buffer.data(), static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    ::close(fd);
    hex = hash.finishHex();
    return 0;
}

} // namespace support
