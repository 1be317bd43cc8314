#include "suite/RecordEvent.h"

namespace suite {

std::vector<RecordEventValues::Value> RecordEventValues::InOrder() const
{
    // The workflow receives the values by position; this list is that order.
    return {v01,           v02,      patientId, caseNumber, admissionType,    entryId, v07,
            eventTextOrGroup, subHeading, matchCode, matchCodeAgain, title,   userId,  loginName,
            v15,           entryState, mandantNr, name,      vorname,         station, zimmer,
            abteilung,     ktTyp,    aufDatum,  entDatum,   userName,         recipient, v28,
            storedPath,    expiryDays, v31,     today,      v33,              v34,     v35,
            v36,           v37};
}

} // namespace suite
