/*
 * Builds the suite's file paths by appending fixed names to the data root, without touching the
 * disk. With root /data, patient 12 gives /data/CONFIG/PATIENTS/12.INI; the root should have no
 * trailing slash.
 */
#include "suite/files/Paths.h"

namespace suite {

std::string UsersFileOf(const std::string &dataRoot)
{
    return dataRoot.empty() ? std::string() : dataRoot + "/CONFIG/USER.SET";
}

std::string PatientFileOf(const std::string &dataRoot, int32_t patientId)
{
    return dataRoot.empty() ? std::string() : dataRoot + "/CONFIG/PATIENTS/" + std::to_string(patientId) + ".INI";
}

std::string CatalogFileOf(const std::string &dataRoot)
{
    return dataRoot.empty() ? std::string() : dataRoot + "/CONFIG/AKTE/KATALOG.INI";
}

std::string EventStoreFileOf(const std::string &dataRoot)
{
    return dataRoot.empty() ? std::string() : dataRoot + "/WORKFLOW/EVENTS.DB";
}

} // namespace suite
