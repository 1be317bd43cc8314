#pragma once

#include <cstdint>
#include <string>

// Where the file-backed suite finds its files below a data root; each returns
// "" for an empty data root, so nothing is ever looked up below "/".
namespace suite {

std::string UsersFileOf(const std::string &dataRoot);                      // CONFIG/USER.SET
std::string PatientFileOf(const std::string &dataRoot, int32_t patientId); // CONFIG/PATIENTS/<id>.INI
std::string CatalogFileOf(const std::string &dataRoot);                    // CONFIG/AKTE/KATALOG.INI
std::string EventStoreFileOf(const std::string &dataRoot);                 // WORKFLOW/EVENTS.DB

} // namespace suite
