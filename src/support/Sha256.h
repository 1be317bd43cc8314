#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace support {

// SHA-256 over bytes given piece by piece, so a document of any size is
// hashed in the same pass that copies it. Uses the processor's SHA
// instructions where it has them (several times faster than portable code).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const void *data, size_t size);
    // The digest as 64 lower-case hex digits; the object starts over afterwards.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Name of the algorithm as stored beside each checksum.
inline constexpr const char *Sha256Name = "SHA-256";

// Hashes a whole ordinary file by reading it once through a 1 MiB buffer.
// Returns 0 or the errno value; *size receives the bytes read.
int Sha256OfFile(const std::string &path, std::string &hex, uint64_t &size);

} // namespace support
