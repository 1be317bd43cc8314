/*
 * Shifts every byte of a text by a fixed offset, and back again.
 */
#include "support/Standardprozeduren.h"

#include <stdexcept>

namespace support {

std::string ScrambleText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        int code = static_cast<unsigned char>(ch) + ScrambleOffset;
        // With offset 7, 'A' (65) becomes 'H' (72), and bytes from 249 up throw.
        if (code > 255)
            throw std::range_error("ScrambleText: character code out of range");
        out += static_cast<char>(code);
    }
    return out;
}

std::string UnscrambleText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        int code = static_cast<unsigned char>(ch) - ScrambleOffset;
        // ScrambleText yields no byte below the offset; such bytes are dropped, which shortens the
        // result.
        if (code >= 0)
            out += static_cast<char>(code);
    }
    return out;
}

} // namespace support
