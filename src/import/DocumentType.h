#pragma once

#include <cstdint>
#include <string>

namespace import {

struct DocumentType
{
    int16_t DokTyp = 0;
    int16_t Symbol = 39;
    bool operator==(const DocumentType &) const = default;
};

// The suite's document type and symbol for an upper-cased extension (as
// support::GetFileExtension gives it). The list is the suite's own, odd
// entries included ("XLST", "ACC", "WMV" without a symbol); everything not
// listed is type 0, symbol 39.
DocumentType DocumentTypeForExtension(const std::string &ext);

} // namespace import
