#include "suite/files/Catalog.h"

#include "suite/files/Text.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <optional>

namespace suite {

namespace {

void AddOnce(std::vector<std::string> &list, const std::string &value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Two sections with the same group name form one group: a combo box listing
// the same group twice would only confuse, and both halves stay reachable.
std::vector<CatalogGroup> MergeByName(std::vector<CatalogGroup> raw)
{
    std::vector<CatalogGroup> merged;
    for (auto &group : raw) {
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const CatalogGroup &g) { return g.name == group.name; });
        if (it == merged.end()) {
            merged.push_back(std::move(group));
            continue;
        }
        for (const auto &sub : group.subGroups)
            AddOnce(it->subGroups, sub);
        it->titles.insert(it->titles.end(), group.titles.begin(), group.titles.end());
    }
    return merged;
}

} // namespace

std::vector<CatalogGroup> ParseCatalog(const std::string &text)
{
    std::vector<CatalogGroup> groups;
    bool inGroup = false;        // inside a [GRUPPE] section
    std::string currentSubGroup; // the last UNTERGRUPPE of that section

    for (std::string_view raw : text::SplitLines(text)) {
        std::string line(support::text::TrimSpaceTab(raw));
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                continue; // a broken header is garbage, not a new section
            std::string section(support::text::TrimSpaceTab(std::string_view(line).substr(1, line.size() - 2)));
            inGroup = text::EqualsNoCase(section, "GRUPPE");
            currentSubGroup.clear();
            if (inGroup)
                groups.emplace_back();
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        std::string key = text::UpperAscii(support::text::TrimSpaceTab(std::string_view(line).substr(0, eq)));
        std::string value = text::ProfileValue(std::string_view(line).substr(eq + 1));
        CatalogGroup &group = groups.back();
        if (key == "NAME") {
            group.name = value;
        } else if (key == "UNTERGRUPPE") {
            AddOnce(group.subGroups, value);
            currentSubGroup = value;
        } else if (key == "TITEL") {
            // The match code follows the last "|", so a title may contain "|" itself.
            CatalogTitle title;
            title.subGroup = currentSubGroup;
            std::size_t bar = value.rfind('|');
            if (bar == std::string::npos) {
                title.title = value;
            } else {
                title.title = support::text::TrimSpaceTab(std::string_view(value).substr(0, bar));
                title.matchCode = support::text::TrimSpaceTab(std::string_view(value).substr(bar + 1));
            }
            group.titles.push_back(std::move(title));
        }
    }
    return MergeByName(std::move(groups));
}

} // namespace suite
