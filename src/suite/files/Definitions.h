#pragma once

#include "suite/Controls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace suite {

struct RecordDefinition
{
    std::string matchCode;
    int16_t state = 0;
    bool createsEvent = false;
    std::string recipient;
    std::string eventText;
};

// The record-entry definitions ("CONFIG/AKTE/STANDARD.HLA"), read from their
// text; one section per match code, format in docs/data-root.md. Never fails:
// unreadable lines and sections without a match code are skipped.
std::vector<RecordDefinition> ParseDefinitions(const std::string &text);

// The hidden record-tree control: holds the definitions of one file.
class FileAkteTree : public AkteTreeV2
{
public:
    // Replaces the definitions by those of the file; a missing or unreadable
    // file leaves none.
    void LoadDefinitions(const std::string &path) override;
    // First definition whose match code equals matchCode, ASCII letter case
    // ignored; -1 when there is none (also for "").
    int16_t FindEntry(const std::string &matchCode) override;
    int16_t EntryState(int16_t &index) override;
    bool EntryCreatesEvent(int16_t &index) override;
    std::string EntryRecipient(int16_t &index) override;
    std::string EntryEventText(int16_t &index) override;

    const std::vector<RecordDefinition> &Definitions() const { return m_definitions; }

private:
    const RecordDefinition *At(int16_t index) const;

    std::vector<RecordDefinition> m_definitions;
};

} // namespace suite
