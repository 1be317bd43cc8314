#pragma once

#include <string>
#include <vector>

namespace suite {

struct CatalogTitle
{
    std::string subGroup; // "" for titles listed before the group's first sub-heading
    std::string title;
    std::string matchCode;
};

struct CatalogGroup
{
    std::string name;
    std::vector<std::string> subGroups; // in catalogue order, each once
    std::vector<CatalogTitle> titles;   // in catalogue order
};

// The group catalogue ("CONFIG/AKTE/KATALOG.INI"), read from its text. The
// format is documented in docs/data-root.md. Never fails: lines it does not
// understand are skipped, so a damaged file yields what can still be read.
std::vector<CatalogGroup> ParseCatalog(const std::string &text);

} // namespace suite
