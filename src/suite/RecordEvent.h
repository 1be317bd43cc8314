/*
 * Carries one workflow event as named fields and turns it into the positional list the workflow
 * receives. InOrder copies the fields into variants, so later changes to a field do not reach a
 * list already made. A field's declared type picks the variant alternative, which makes the type
 * part of the hand-over as much as the position. A new or moved field has to be changed in InOrder
 * too.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace suite {

// The 37 values of one follow-up event, in the order the workflow receives them.
struct RecordEventValues
{
    int32_t v01 = 0;
    int32_t v02 = 0;
    int32_t patientId = 0;         // 3
    std::string caseNumber;        // 4  "PatientFallNr"
    std::string admissionType;     // 5  "AUFTYP"
    int32_t entryId = 0;           // 6
    int32_t v07 = 1;               // 7
    std::string eventTextOrGroup;  // 8
    std::string subHeading;        // 9
    std::string matchCode;         // 10
    std::string matchCodeAgain;    // 11
    std::string title;             // 12
    std::string userId;            // 13
    std::string loginName;         // 14
    std::string v15;               // 15
    // A definition's state is an int16_t; here it is widened and goes out as int32_t.
    int32_t entryState = 0;        // 16
    std::string mandantNr;         // 17
    std::string name;              // 18
    std::string vorname;           // 19
    std::string station;           // 20
    std::string zimmer;            // 21 "ZiNr"
    std::string abteilung;         // 22
    std::string ktTyp;             // 23
    std::string aufDatum;          // 24
    std::string entDatum;          // 25
    std::string userName;          // 26
    std::string recipient;         // 27
    std::string v28;               // 28
    std::string storedPath;        // 29
    // Goes out as the int16_t alternative; declaring it int32_t would change what a reader of the
    // variant finds.
    int16_t expiryDays = 0;        // 30
    std::string v31;               // 31
    std::string today;             // 32
    std::string v33;               // 33
    // Text, not a number: it goes out as a string holding one character.
    std::string v34 = "0";         // 34
    std::string v35;               // 35
    int16_t v36 = -1;              // 36
    int16_t v37 = 0;               // 37

    using Value = std::variant<int16_t, int32_t, std::string>;
    // The 37 values in call order, each with its type.
    std::vector<Value> InOrder() const;
};

} // namespace suite
