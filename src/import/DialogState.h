#pragma once

#include <cstdint>
#include <string>

namespace import {

// State of one run held by the dialog for start-up, selection and filing.
struct DialogState
{
    int32_t CurrentPatientId = 0;
    std::string UserProfileFile;
    bool ShowAllGroups = false;
    std::string RecordStoreRoot;
    std::string StdConfFile;
    std::string EventExpirationDays;
    std::string LocalDataDir;
};

} // namespace import
