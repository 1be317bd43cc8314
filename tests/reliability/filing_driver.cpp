// Files documents through import::AddFiles, the code the dialog's OK button
// runs, without a window, so the fault and load runs can kill, crowd and
// starve it from a shell. Also checks a data root afterwards.
//
//   pellidor_filing_driver --data-root <dir> [options] <document>...
//       --patient <n>           current patient (default 4711)
//       --match <code>          match code of the chosen title (default BEFEXT)
//       --busy-timeout-ms <n>   how long the record store waits for a locked database
//       --yes                   answer Yes to deleting the source (default No)
//       --decline-duplicates    answer No when the document is already in the
//                               record (default Yes: the runs file the same
//                               content again on purpose)
//       --na                    behave as PellidorNA (no question about the source)
//   Prints one line per document, tab-separated:
//       OK <document> <stored path> <ID>      or      FEHLER <document> <message>
//   Exit status 0 when every document was filed, 1 otherwise, 2 on bad usage.
//
//   pellidor_filing_driver --check <data root> --sources <dir> [--allow-temporaries]
//   Checks what filing promises: every stored copy under its final name is
//   byte-equal to its source (found in <dir> by the name after the time
//   stamp), every PatientAkte row names an existing, complete copy, every
//   copy under a final name is named by a row, no copy is named by two rows,
//   every record database passes SQLite's integrity
//   check, and (unless allowed) no temporary is left in the store. Prints one
//   summary line and each violation; exit status 0 when all hold. A data root
//   whose STDCONF.INI names a practice server ([DATENBANK] Server) has its
//   entries read from that server instead, over a connection of its own.
//
// The suite's session is the scripted one of the test support library: the
// filing needs only the user's name, ID and rights and the patient numbers,
// no sign-in. The record databases, the store and the clock are real.

#include "fakes/FakeControls.h"
#include "fakes/FakePorts.h"
#include "fakes/FakeSuite.h"

#include "import/DocumentCopy.h"
#include "import/FileOps.h"
#include "import/Filing.h"
#include "import/ImportContext.h"
#include "records/Database.h"
#include "records/RecordStore.h"
#include "records/Store.h"
#include "support/Interaction.h"
#include "support/Profile.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The real file operations, noting the name each copy was finally given.
class RecordingFileOps : public import::PosixFileOps
{
public:
    std::string placed;
    int PlaceWithoutReplacing(const std::string &from, const std::string &to) override
    {
        int e = import::PosixFileOps::PlaceWithoutReplacing(from, to);
        if (e == 0)
            placed = to;
        return e;
    }
};

// --decline-duplicates
bool DeclineDuplicates = false;

// Message boxes answered from the command line; errors are kept for the report.
class ScriptedMessages : public support::MessageBoxes
{
public:
    bool answerYes = false;
    bool declineDuplicates = false;
    std::vector<std::string> errors;
    support::MsgAnswer Show(const std::string &text, support::MsgButtons buttons, support::MsgIcon icon) override
    {
        if (buttons != support::MsgButtons::Ok && text.rfind("Dieses Dokument ist bereits", 0) == 0)
            return declineDuplicates ? support::MsgAnswer::No : support::MsgAnswer::Yes;
        if (buttons != support::MsgButtons::Ok)
            return answerYes ? support::MsgAnswer::Yes : support::MsgAnswer::No;
        if (icon == support::MsgIcon::Error || icon == support::MsgIcon::None || icon == support::MsgIcon::Warning)
            errors.push_back(text);
        return support::MsgAnswer::Ok;
    }
};

std::string OneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

// The ID of the row whose File is `file`, or 0.
int64_t IdOfFile(const std::string &dbPath, const std::string &file)
{
    sqlite3 *db = nullptr;
    int64_t id = 0;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ID FROM PatientAkte WHERE File = ?", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                id = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return id;
}

std::string StdConf(const std::string &dataRoot) { return dataRoot + "/CONFIG/STDCONF.INI"; }

// The practice server's rows as the checker reads them: a plain libpq
// connection of its own, so that the check does not trust the store it checks.
struct ServerRows
{
    bool ok = false;
    std::string error;
    std::vector<std::vector<std::string>> rows;
};

ServerRows QueryServer(const std::string &conninfo, const std::string &sql, const std::vector<std::string> &params = {})
{
    ServerRows out;
    PGconn *c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        out.error = PQerrorMessage(c);
        PQfinish(c);
        return out;
    }
    std::vector<const char *> values;
    for (const auto &p : params)
        values.push_back(p.c_str());
    PGresult *r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        out.ok = true;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            for (int j = 0; j < PQnfields(r); ++j)
                row.emplace_back(PQgetisnull(r, i, j) ? "" : PQgetvalue(r, i, j));
            out.rows.push_back(std::move(row));
        }
    } else {
        out.error = PQresultErrorMessage(r);
    }
    PQclear(r);
    PQfinish(c);
    return out;
}

std::string StoreRoot(const std::string &dataRoot)
{
    std::string data = support::ReadProfileString(StdConf(dataRoot), "PATH", "DATA");
    return data.empty() ? dataRoot + "/DATA" : data;
}

int Usage()
{
    std::cerr << "usage: pellidor_filing_driver --data-root <dir> [--patient n] [--match code]"
                 " [--busy-timeout-ms n] [--yes] [--na] <document>...\n"
                 "       pellidor_filing_driver --check <data root> --sources <dir> [--allow-temporaries]\n";
    return 2;
}

int File(const std::string &dataRoot, int32_t patient, const std::string &match, bool answerYes, bool na,
         const std::vector<std::string> &documents)
{
    support::SetDataRoot(dataRoot);
    import::DialogState state;
    state.CurrentPatientId = patient;
    state.StdConfFile = StdConf(dataRoot);
    state.RecordStoreRoot = support::ReadProfileString(state.StdConfFile, "PATH", "AKTEN");
    state.EventExpirationDays = "30";

    int failures = 0;
    for (const auto &document : documents) {
        fakes::FakeSession session;
        fakes::FakeCombo CGRUPPE, CTITELS, CTITEL;
        fakes::FakeMemo CMEMO;
        fakes::FakeLabel MATCH, PFilename;
        fakes::FakeAkteTree AkteNew;
        ScriptedMessages messages;
        fakes::FakePointer pointer;
        fakes::FakeBeeper beeper;
        fakes::FakeProgress progress;
        support::SystemClock clock;
        fakes::FakeWindowManager windows;
        fakes::FakeProgramEnd programEnd;
        RecordingFileOps files;
        import::ImportContext ctx{state,    session, CGRUPPE,  CTITELS, CTITEL,  CMEMO,      MATCH,
                                  PFilename, AkteNew, messages, pointer, beeper,  progress,   clock,
                                  windows,   programEnd, !na,    &files};
        messages.answerYes = answerYes;
        messages.declineDuplicates = DeclineDuplicates;
        CGRUPPE.text = "Akten-Eingang";
        CTITEL.text = "Befund extern";
        CMEMO.text = "Lauf " + std::to_string(::getpid());
        MATCH.caption = match;
        PFilename.caption = document;
        AkteNew.define(match, {0, false, "", ""});

        import::AddFiles(ctx, document);

        int64_t id = 0;
        if (messages.errors.empty() && !files.placed.empty() && fs::exists(files.placed)) {
            const std::string file = fs::path(files.placed).filename();
            const std::string server = records::ServerSetting(state.StdConfFile);
            if (server.empty()) {
                id = IdOfFile(records::idAkte(state.RecordStoreRoot, patient), file);
            } else {
                auto found = QueryServer(server, "SELECT id FROM patientakte WHERE file = $1 AND patientid = $2",
                                         {file, std::to_string(patient)});
                if (found.ok && !found.rows.empty())
                    id = std::stoll(found.rows.front().front());
            }
        }
        if (id != 0) {
            std::cout << "OK\t" << OneLine(document) << '\t' << files.placed << '\t' << id << std::endl;
        } else {
            ++failures;
            std::string why = messages.errors.empty() ? std::string("kein Eintrag gefunden") : messages.errors.front();
            std::cout << "FEHLER\t" << OneLine(document) << '\t' << OneLine(why) << std::endl;
        }
    }
    return failures == 0 ? 0 : 1;
}

bool SameBytes(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return fa.eof() && fb.eof();
}

// The source a stored copy came from: its name after "<time stamp>_".
std::optional<fs::path> SourceOf(const fs::path &stored, const fs::path &sources)
{
    std::string name = stored.filename();
    auto bar = name.find('_');
    if (bar == std::string::npos || bar == 0 || name.find_first_not_of("0123456789") != bar)
        return std::nullopt;
    return sources / name.substr(bar + 1);
}

int Check(const std::string &dataRoot, const std::string &sources, bool allowTemporaries)
{
    support::SetDataRoot(dataRoot);
    int violations = 0;
    auto violation = [&](const std::string &what) {
        ++violations;
        std::cout << "VERLETZT\t" << what << '\n';
    };

    size_t copies = 0, temporaries = 0, rows = 0, withoutRow = 0;
    std::set<std::string> named; // stored copies named by a row
    const std::string recordRoot = support::ReadProfileString(StdConf(dataRoot), "PATH", "AKTEN");
    const std::string server = records::ServerSetting(StdConf(dataRoot));
    auto checkRow = [&](const std::string &id, const std::string &file, std::string source) {
        ++rows;
        if (source.rfind("{APPPATH}", 0) == 0)
            source = dataRoot + source.substr(9);
        if (!named.insert(source).second)
            violation("Kopie von zwei Einträgen genannt: " + source);
        if (fs::path(source).filename() != file)
            violation("Eintrag " + id + ": File " + file + " passt nicht zu " + source);
        auto original = SourceOf(source, sources);
        if (!fs::is_regular_file(source))
            violation("Eintrag " + id + " nennt eine fehlende Kopie: " + source);
        else if (!original || !SameBytes(source, *original))
            violation("Eintrag " + id + " nennt eine unvollständige Kopie: " + source);
    };
    if (!server.empty()) {
        auto entries = QueryServer(server, "SELECT block || '/' || id, file, quelle FROM patientakte");
        if (!entries.ok)
            violation("Einträge des Praxis-Servers nicht lesbar: " + OneLine(entries.error));
        for (const auto &row : entries.rows)
            checkRow(row[0], row[1], row[2]);
        auto orphans = QueryServer(server, "SELECT count(*) FROM patientakte a WHERE NOT EXISTS (SELECT 1 FROM "
                                           "patientakte_checksum c WHERE c.block = a.block AND c.entryid = a.id)");
        if (!orphans.ok || orphans.rows.front().front() != "0")
            violation("Einträge ohne Prüfsummenzeile auf dem Praxis-Server: "
                      + (orphans.ok ? orphans.rows.front().front() : OneLine(orphans.error)));
    }
    std::error_code ec;
    for (fs::directory_iterator it(recordRoot, ec); server.empty() && !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.size() < 5 || name.substr(name.size() - 4) != ".MDB")
            continue;
        // Opened read-write so that a hot journal left by a killed writer is
        // rolled back first, as the next filing would do.
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            violation("Datenbank nicht zu öffnen: " + it->path().string());
            sqlite3_close(db);
            continue;
        }
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        if (sqlite3_step(st) != SQLITE_ROW
            || std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) != "ok")
            violation("Datenbank beschädigt: " + it->path().string());
        sqlite3_finalize(st);
        st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ID, File, Quelle FROM PatientAkte", -1, &st, nullptr) != SQLITE_OK) {
            violation("keine Tabelle PatientAkte: " + it->path().string() + ": " + sqlite3_errmsg(db));
        } else {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto text = [&](int c) {
                    auto *t = sqlite3_column_text(st, c);
                    return t ? std::string(reinterpret_cast<const char *>(t)) : std::string();
                };
                checkRow(text(0), text(1), text(2));
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    const fs::path store = StoreRoot(dataRoot);
    // A filing ended between naming its copy and committing its entry leaves
    // the copy's temporary name beside the final one; the next filing into
    // that folder looks the entry up and removes both. Such a copy is no
    // violation while its temporary is there.
    std::set<std::pair<dev_t, ino_t>> marked;
    for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (it->path().filename().string().rfind(import::TemporaryPrefix, 0) == 0
            && ::lstat(it->path().c_str(), &st) == 0 && st.st_nlink > 1)
            marked.insert({st.st_dev, st.st_ino});
    }
    size_t markedWithoutRow = 0;
    for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        const std::string name = it->path().filename();
        if (name.rfind(import::TemporaryPrefix, 0) == 0) {
            ++temporaries;
            if (!allowTemporaries)
                violation("Temporärdatei übrig: " + it->path().string());
            continue;
        }
        ++copies;
        auto original = SourceOf(it->path(), sources);
        if (!original)
            violation("Datei unter fremdem Namen im Ablageordner: " + it->path().string());
        else if (!SameBytes(it->path(), *original))
            violation("Kopie unvollständig: " + it->path().string());
        // A complete copy without entry stays for ever: nothing clears it,
        // and it is no temporary that a later filing could tell from a document.
        if (!named.count(it->path().string())) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && marked.count({st.st_dev, st.st_ino})) {
                ++markedWithoutRow;
                continue;
            }
            ++withoutRow;
            violation("Kopie ohne Eintrag: " + it->path().string());
        }
    }

    std::cout << "Kopien=" << copies << " Einträge=" << rows << " ohne_Eintrag=" << withoutRow
              << " ohne_Eintrag_mit_Temporärname=" << markedWithoutRow << " Temporärdateien=" << temporaries << " Verstöße=" << violations << std::endl;
    return violations == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dataRoot, check, sources, match = "BEFEXT";
    int32_t patient = 4711;
    bool yes = false, na = false, allowTemporaries = false;
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::exit(Usage());
            }
            return argv[++i];
        };
        if (a == "--data-root")
            dataRoot = value();
        else if (a == "--check")
            check = value();
        else if (a == "--sources")
            sources = value();
        else if (a == "--patient")
            patient = std::stoi(value());
        else if (a == "--match")
            match = value();
        else if (a == "--busy-timeout-ms")
            records::SetBusyTimeoutMs(std::stoi(value()));
        else if (a == "--yes")
            yes = true;
        else if (a == "--decline-duplicates")
            DeclineDuplicates = true;
        else if (a == "--na")
            na = true;
        else if (a == "--allow-temporaries")
            allowTemporaries = true;
        else if (a == "--")
            documents.insert(documents.end(), argv + i + 1, argv + argc), i = argc;
        else
            documents.push_back(a);
    }
    if (!check.empty())
        return sources.empty() ? Usage() : Check(check, sources, allowTemporaries);
    if (dataRoot.empty() || documents.empty())
        return Usage();
    return File(dataRoot, patient, match, yes, na, documents);
}
