#pragma once

#include <functional>
#include <string>

namespace records {

struct MigrationSource
{
    std::string recordStoreRoot; // [PATH] AKTEN: the block databases
    std::string eventFile;       // WORKFLOW/EVENTS.DB; may be missing
};

// Copies every block database (entries and checksum rows) and the event file
// into the server, which must carry the current schema. The files are opened
// read-only and never changed. Each batch and its progress commit together,
// so a killed run resumes where it stopped. Refuses by name a value the
// server cannot store, and a file that is being written. Ends by comparing
// row counts and a content digest per block and for the events; true only
// when all are equal. `say` gets progress and findings, in German.
bool MigrateFilesToServer(const MigrationSource &source, const std::string &server,
                          const std::function<void(const std::string &)> &say, std::string *reason);

} // namespace records
