#include "import/StoredName.h"

#include "records/RecordStore.h"
#include "records/Schema.h"

#include <string_view>
#include <vector>

namespace import {

namespace {

// The document's name split into characters the way the record store counts
// them (a UTF-8 lead byte with its continuation bytes; any other byte alone),
// so that a cut never splits a character.
std::vector<std::string_view> Characters(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c >= 0xC0)
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                ++i;
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string Join(const std::vector<std::string_view> &chars, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += chars[i];
    return out;
}

} // namespace

StoredNameFit FitStoredName(const std::string &folder, const std::string &stamp, const std::string &documentName,
                            int32_t fileLimit, int32_t sourceLimit,
                            const std::function<std::string(const std::string &)> &sourceOf)
{
    const auto fileLength = [](const std::string &name) { return records::TextLength(name); };
    const auto sourceLength = [&](const std::string &name) { return records::TextLength(sourceOf(folder + "/" + name)); };
    const auto fits = [&](const std::string &name) {
        return fileLength(name) <= static_cast<size_t>(fileLimit) && sourceLength(name) <= static_cast<size_t>(sourceLimit)
            && name.size() <= MaxFileNameBytes;
    };

    StoredNameFit out;
    const std::string whole = stamp + "_" + documentName;
    if (fits(whole)) {
        out.name = whole;
        return out;
    }

    // The extension is what follows the last "." of the name, unless the
    // name starts with that dot.
    const size_t dot = documentName.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string extension = hasExtension ? documentName.substr(dot) : std::string();
    const auto stem = Characters(std::string_view(documentName).substr(0, hasExtension ? dot : documentName.size()));

    // Keep `keep` characters of the stem, the mark counted among them: the
    // beginning gets the larger half, the end the rest.
    const auto shortened = [&](size_t keep) {
        const size_t kept = keep - 1;
        const size_t head = (kept + 1) / 2;
        const size_t tail = kept - head;
        return stamp + "_" + Join(stem, 0, head) + ShortenedMark + Join(stem, stem.size() - tail, stem.size())
            + extension;
    };
    for (size_t keep = stem.size(); keep >= 2; --keep) {
        const std::string candidate = shortened(keep);
        if (fits(candidate)) {
            out.name = candidate;
            return out;
        }
    }

    // Not even the shortest form fits: say which field it overflows.
    const std::string shortest = stem.size() >= 2 ? shortened(2) : whole;
    if (fileLength(shortest) > static_cast<size_t>(fileLimit))
        out.reason = records::TooLongText("FILE", fileLength(shortest), fileLimit) + ", auch mit gekürztem Namen";
    else if (shortest.size() > MaxFileNameBytes)
        out.reason = "der Ablagename des Dokuments ist auch gekürzt " + std::to_string(shortest.size())
            + " Bytes lang; Dateinamen dürfen höchstens " + std::to_string(MaxFileNameBytes) + " Bytes lang sein";
    else
        out.reason = records::TooLongText("Quelle", sourceLength(shortest), sourceLimit)
            + ", auch mit gekürztem Namen; der Pfad des Ablageordners " + folder + " ist zu lang";
    return out;
}

} // namespace import
