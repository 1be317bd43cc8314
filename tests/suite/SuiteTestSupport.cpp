/*
 * Builds the text files of a small practice data root. Each writer puts its whole text together in
 * memory and hands it to the practice's temporary folder as one write under a fixed path below
 * CONFIG. User records pass through a cached hash on the way, so the user file holds hashes
 * instead of the passwords. A standard data set calls three of the writers with fixed users,
 * patients and catalog; the definitions file stays out unless a test writes it.
 */
#include "SuiteTestSupport.h"

#include "suite/files/Users.h"

namespace suitetest {

const TestUser Anna{"anna", "Dr. Anna Arzt", "AA", "Anna#Praxis1", "3", {{"LABBB", "1"}}};
const TestUser Bernd{"bernd", "Bernd Berger", "BB", "Bernd!Empfang2", "", {{"BEFEXT", "2"}}};
// Clara has no password yet: she is a recipient, never a signed-in user.
const TestUser Clara{"clara", "Clara Christ", "CC", "", "2", {}};

std::string HashOf(const std::string &password)
{
    static std::map<std::string, std::string> cache;
    // The static map lasts for the whole process, so a password is hashed on its first use only
    // and later calls return the same string. The map has no lock, so call this from one thread.
    auto it = cache.find(password);
    if (it == cache.end())
        it = cache.emplace(password, suite::users::HashPassword(password)).first;
    return it->second;
}

void Practice::WriteUsers(const std::vector<TestUser> &users) const
{
    std::string logins, sections;
    for (const auto &u : users) {
        // The comma goes in front of every login but the first, which gives "anna,bernd,clara" for
        // the standard users. Values are written as they are, so they must not contain line
        // breaks.
        logins += (logins.empty() ? "" : ",") + u.login;
        sections += "\n[USER:" + u.login + "]\nNAME=" + u.name + "\nID=" + u.id + "\n";
        if (!u.password.empty())
            sections += "HASH=" + HashOf(u.password) + "\n";
        if (!u.defaultRight.empty())
            sections += "DEFAULTRIGHT=" + u.defaultRight + "\n";
        // The map yields its codes in sorted order. Anna's single entry becomes "RIGHT.LABBB=1".
        for (const auto &[code, level] : u.rights)
            sections += "RIGHT." + code + "=" + level + "\n";
    }
    m_dir.write("CONFIG/USER.SET", "; Benutzer der Praxis\n[USERS]\nLOGINS=" + logins + "\n" + sections);
}

void Practice::WritePatient(int id, const std::vector<std::pair<std::string, std::string>> &fields) const
{
    std::string text = "[STAMMDATEN]\n";
    for (const auto &[key, value] : fields)
        text += key + "=" + value + "\n";
    m_dir.write("CONFIG/PATIENTS/" + std::to_string(id) + ".INI", text);
}

void Practice::WriteCatalog(const std::string &text) const
{
    m_dir.write("CONFIG/AKTE/KATALOG.INI", text);
}

void Practice::WriteDefinitions(const std::string &text) const
{
    m_dir.write("CONFIG/AKTE/STANDARD.HLA", text);
}

void WriteStandardPractice(const Practice &practice)
{
    practice.WriteUsers({Anna, Bernd, Clara});
    practice.WritePatient(1500, {{"GesamtName", "Müller, Erika"},
                                 {"Name", "Müller"},
                                 {"Vorname", "Erika"},
                                 {"PatientFallNr", "F-2024-0815"},
                                 {"AUFTYP", "S"},
                                 {"MandantNr", "1"},
                                 {"Station", "3B"},
                                 {"ZiNr", "312"},
                                 {"Abteilung", "Innere"},
                                 {"KT_TYP", "GKV"},
                                 {"Aufdatum", "02.03.2025"},
                                 {"EntDatum", "09.03.2025"}});
    // Has just two fields, unlike patient 1500, which has twelve.
    practice.WritePatient(1501, {{"GesamtName", "Schäfer, Jonas"}, {"PatientFallNr", "F-2025-0042"}});
    // BEFEXT stands in two groups on purpose of coverage: directly under the first and below a
    // subgroup in the second.
    practice.WriteCatalog("[GRUPPE]\n"
                          "NAME=Akten-Eingang\n"
                          "TITEL=Eingangsdokument|EING\n"
                          "TITEL=Externer Befund|BEFEXT\n"
                          "\n"
                          "[GRUPPE]\n"
                          "NAME=Befunde\n"
                          "UNTERGRUPPE=Labor\n"
                          "TITEL=Blutbild|LABBB\n"
                          "TITEL=Externer Befund|BEFEXT\n"
                          "UNTERGRUPPE=Radiologie\n"
                          "TITEL=Röntgen Thorax|RADTHX\n"
                          "\n"
                          "[GRUPPE]\n"
                          "NAME=Briefe\n"
                          "UNTERGRUPPE=Arztbriefe\n"
                          "TITEL=Entlassbrief|BRIEFENT\n");
}

} // namespace suitetest
