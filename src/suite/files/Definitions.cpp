/*
 * Reads record-entry definitions from INI-like text and answers questions about them by position.
 * LoadDefinitions fills the list, FindEntry turns a match code into a position, and the Entry
 * methods look that position up through At. Positions belong to the list loaded last, so they must
 * be fetched again after another load.
 */
#include "suite/files/Definitions.h"

#include "suite/files/Text.h"
#include "support/TextUtil.h"

#include <limits>

namespace suite {

namespace {

bool ReadsAsYes(const std::string &value)
{
    static const char *const yes[] = {"1", "-1", "JA", "J", "WAHR", "TRUE", "YES"};
    for (const char *y : yes)
        if (text::EqualsNoCase(value, y))
            return true;
    return false;
}

} // namespace

// Lines are handled one at a time, and a key applies to the section opened last. A repeated key
// overwrites the earlier value.
std::vector<RecordDefinition> ParseDefinitions(const std::string &content)
{
    std::vector<RecordDefinition> definitions;
    bool inSection = false; // inside a section with a match code

    for (std::string_view raw : text::SplitLines(content)) {
        std::string line(support::text::TrimSpaceTab(raw));
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // A broken header leaves the current section open. The test also stops a lone "[", for
            // which size() - 2 below would wrap around.
            if (line.back() != ']')
                continue;
            std::string match(support::text::TrimSpaceTab(std::string_view(line).substr(1, line.size() - 2)));
            // A definition without a match code could never be found; a position
            // beyond 16 bits could not be handed back by FindEntry.
            inSection = !match.empty() && definitions.size() < static_cast<std::size_t>(
                                                                 std::numeric_limits<int16_t>::max());
            // When the header is refused, inSection is false and the keys below it are dropped
            // instead of landing in the previous definition.
            if (inSection) {
                definitions.emplace_back();
                definitions.back().matchCode = match;
            }
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos)
            continue;
        std::string key = text::UpperAscii(support::text::TrimSpaceTab(std::string_view(line).substr(0, eq)));
        std::string value = text::ProfileValue(std::string_view(line).substr(eq + 1));
        // inSection is true only after a definition was added, so back() has an element.
        RecordDefinition &d = definitions.back();
        if (key == "STATUS") {
            auto n = text::ParseInt32(value);
            // A state outside 16 bits becomes 0 instead of wrapping: 40000 gives 0, not -25536.
            d.state = (n && *n >= std::numeric_limits<int16_t>::min() && *n <= std::numeric_limits<int16_t>::max())
                          ? static_cast<int16_t>(*n)
                          : int16_t{0};
        } else if (key == "EREIGNIS") {
            d.createsEvent = ReadsAsYes(value);
        } else if (key == "EMPFAENGER") {
            d.recipient = value;
        } else if (key == "EREIGNISTEXT") {
            d.eventText = value;
        }
    }
    return definitions;
}

void FileAkteTree::LoadDefinitions(const std::string &path)
{
    std::string content;
    // An unreadable file empties the list, so no definitions of an earlier load survive.
    m_definitions = text::ReadWholeFile(path, content) ? ParseDefinitions(content) : std::vector<RecordDefinition>{};
}

int16_t FileAkteTree::FindEntry(const std::string &matchCode)
{
    std::string wanted(support::text::TrimSpaceTab(matchCode));
    if (wanted.empty())
        return -1;
    // The first match wins; a later section with the same code stays in the list but is not found
    // here. The parser stops at 32767 definitions, so the highest position, 32766, fits the cast.
    for (std::size_t i = 0; i < m_definitions.size(); ++i)
        if (text::EqualsNoCase(m_definitions[i].matchCode, wanted))
            return static_cast<int16_t>(i);
    return -1;
}

// Gives nullptr for the -1 of a failed FindEntry, which lets callers pass that result on
// unchecked. The pointer is valid only until the next LoadDefinitions.
const RecordDefinition *FileAkteTree::At(int16_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_definitions.size())
        return nullptr;
    return &m_definitions[static_cast<std::size_t>(index)];
}

// The index is only read, although the interface takes it by non-const reference.
int16_t FileAkteTree::EntryState(int16_t &index)
{
    const RecordDefinition *d = At(index);
    return d ? d->state : int16_t{0};
}

bool FileAkteTree::EntryCreatesEvent(int16_t &index)
{
    const RecordDefinition *d = At(index);
    return d && d->createsEvent;
}

std::string FileAkteTree::EntryRecipient(int16_t &index)
{
    const RecordDefinition *d = At(index);
    return d ? d->recipient : std::string();
}

std::string FileAkteTree::EntryEventText(int16_t &index)
{
    const RecordDefinition *d = At(index);
    return d ? d->eventText : std::string();
}

} // namespace suite
