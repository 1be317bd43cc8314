#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace import {

// The longest file name the file systems of a practice take, in bytes.
inline constexpr size_t MaxFileNameBytes = 255;
// What stands in for the part of a document's name left out of its stored name.
inline constexpr const char *ShortenedMark = "~";

struct StoredNameFit
{
    std::optional<std::string> name; // the file name in the document folder, when it fits
    std::string reason;              // German, when it does not
};

// The name a document is stored under: stamp + "_" + the document's own
// name. When that is too long, the middle of the document's name without its
// extension is replaced by ShortenedMark, taking out just enough characters
// that the name fits `fileLimit` characters (field FILE), the stored path as
// `sourceOf` writes it fits `sourceLimit` characters (field Quelle), and the
// name fits MaxFileNameBytes. The time stamp, the "_" and the extension stay.
// Characters are counted as the record store counts them.
StoredNameFit FitStoredName(const std::string &folder, const std::string &stamp, const std::string &documentName,
                            int32_t fileLimit, int32_t sourceLimit,
                            const std::function<std::string(const std::string &)> &sourceOf);

} // namespace import
