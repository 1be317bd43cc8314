/*
 * Turns a document's extension into the DokTyp and Symbol numbers that Filing::StoreEntry writes
 * into the record entry, by searching a small fixed table.
 */
#include "import/DocumentType.h"

#include <array>
#include <string_view>

namespace import {

namespace {

struct Row
{
    // Six is the length of the longest row (AVI to MPG); a seventh extension needs a larger array.
    std::array<std::string_view, 6> extensions; // unused places stay empty
    DocumentType type;
};

} // namespace

DocumentType DocumentTypeForExtension(const std::string &ext)
{
    // Compared exactly, top to bottom; the first row that lists the extension wins.
    static const std::array<Row, 15> table{{
        {{"HLT"}, {300, 5}},
        {{"PDF"}, {300, 14}},
        {{"XPS"}, {305, 53}},
        {{"XLS", "XLST"}, {304, 16}},
        {{"DOC", "DOCX"}, {311, 17}},
        {{"JPEG", "JPG", "BMP", "GIF", "TIF"}, {301, 13}},
        {{"WMV"}, {309, 0}},
        {{"AVI", "MP4", "MOV", "ASF", "MPEG", "MPG"}, {307, 37}},
        {{"DSS", "MP3", "WAV", "ACC", "WMA"}, {22, 66}},
        {{"HTML", "HTM", "ASP", "PHP"}, {303, 23}},
        {{"MDI"}, {306, 13}},
        {{"PPT", "PPTX"}, {310, 18}},
        {{"RTF"}, {313, 17}},
        {{"TXT"}, {312, 29}},
        {{"ZIP"}, {0, 39}},
    }};
    // Skipping the empty places matters: a name without a dot arrives as "", which would otherwise
    // match the padding of the HLT row and give {300, 5}.
    for (const auto &row : table)
        for (auto e : row.extensions)
            if (!e.empty() && e == ext)
                return row.type;
    // Same pair as the ZIP row; lower-case "pdf" ends here too.
    return {0, 39};
}

} // namespace import
