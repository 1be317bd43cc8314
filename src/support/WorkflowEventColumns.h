#pragma once

#include <array>

namespace support {

// The 37 values of a workflow event as the stores keep them, in hand-over
// order: the name readers see in the named view, and whether the value is
// text (otherwise a whole number). Both the event file and the practice
// server take their columns from here.
struct EventColumn
{
    const char *name;
    bool text;
};

inline constexpr int EventValueCount = 37;

inline constexpr std::array<EventColumn, EventValueCount> EventColumns = {{
    {"Null01", false},       {"Null02", false},    {"PatientID", false},  {"PatientFallNr", true},
    {"AUFTYP", true},        {"EintragID", false}, {"Eins07", false},     {"EreignisText", true},
    {"Ueberschrift", true},  {"MATCHCODE", true},  {"MATCHCODE2", true},  {"Titel", true},
    {"UserID", true},        {"LoginName", true},  {"Leer15", true},      {"Status", false},
    {"MandantNr", true},     {"Name", true},       {"Vorname", true},     {"Station", true},
    {"ZiNr", true},          {"Abteilung", true},  {"KT_TYP", true},      {"Aufdatum", true},
    {"Entdatum", true},      {"UserName", true},   {"Empfaenger", true},  {"Leer28", true},
    {"Datei", true},         {"AblaufTage", false}, {"Leer31", true},     {"Datum", true},
    {"Leer33", true},        {"Text0_34", true},   {"Leer35", true},      {"Wahr36", false},
    {"Falsch37", false},
}};

} // namespace support
