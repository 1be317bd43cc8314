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
//       --times                 add to each line, tab-separated: start=<ms since
//                               the epoch> dauer_ms=<start of AddFiles to its end>
//                               meldung_ms=<start to the first message box, or ->
//                               fragen=<each question and its answer, or ->
//                               (doppelt, ungeprueft, quelle or andere; :J or :N)
//                               and, for a copy that stayed without a known entry,
//                               kopie=<its path>; umbruch=ja when the message of
//                               a FEHLER line had a line break or tab (the line
//                               itself always shows it on one line)
//       --hold-before-commit <file>
//                               when <file> exists as a filing's entry is between
//                               its rows and its COMMIT (the copy is about to get
//                               its final name), rename it to <file>.erreicht and
//                               wait until that is removed (at most 60 s): a run
//                               can take the network away at exactly that moment
//   Prints one line per document, tab-separated:
//       OK <document> <stored path> <ID>      or      FEHLER <document> <message>
//   or, with --decline-duplicates, DOPPELT <document> <question> for a document
//   whose earlier entry was found and not filed again (no failure). A filing
//   that ended on a question answered No, without an error message, reports
//   that question as its message. The ID of a filed entry is read back from
//   the practice server after AddFiles (outside dauer_ms), repeated for up to
//   60 s while the server cannot be reached.
//   Exit status 0 when every document was filed or declined as already
//   filed, 1 otherwise, 2 on bad usage.
//
//   pellidor_filing_driver --check <data root> --sources <dir> [--allow-temporaries]
//                          [--undecided <list>]
//   Checks what filing promises: every stored copy under its final name is
//   byte-equal to its source (found in <dir> by the name after the time
//   stamp), every PatientAkte row names an existing, complete copy, every
//   copy under a final name is named by a row, no copy is named by two rows,
//   every record database passes SQLite's integrity
//   check, and (unless allowed) no temporary is left in the store. A copy
//   listed in <list> (one path a line: filings that told the user they could
//   not find out whether their entry was stored) may lack an entry; it is
//   counted apart. Prints one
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// --hold-before-commit
std::string HoldBeforeCommit;

// The real file operations, noting the name each copy was finally given.
// The final name is given between the entry's rows and its COMMIT, so that
// is where --hold-before-commit waits.
class RecordingFileOps : public import::PosixFileOps
{
public:
    std::string placed;
    int PlaceWithoutReplacing(const std::string &from, const std::string &to) override
    {
        if (!HoldBeforeCommit.empty()) {
            const std::string reached = HoldBeforeCommit + ".erreicht";
            if (std::rename(HoldBeforeCommit.c_str(), reached.c_str()) == 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (fs::exists(reached) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        int e = import::PosixFileOps::PlaceWithoutReplacing(from, to);
        if (e == 0)
            placed = to;
        return e;
    }
};

// --decline-duplicates
bool DeclineDuplicates = false;

// Message boxes answered from the command line; errors are kept for the
// report, and so are the questions with their answers and when the first
// box came up.
class ScriptedMessages : public support::MessageBoxes
{
public:
    bool answerYes = false;
    bool declineDuplicates = false;
    std::vector<std::string> errors;
    std::vector<std::string> questions; // "doppelt:N", ...
    std::string declinedQuestion;       // the last question answered No
    bool duplicateDeclined = false;
    std::optional<std::chrono::steady_clock::time_point> firstShown;
    support::MsgAnswer Show(const std::string &text, support::MsgButtons buttons, support::MsgIcon icon) override
    {
        if (!firstShown)
            firstShown = std::chrono::steady_clock::now();
        if (buttons != support::MsgButtons::Ok) {
            const bool duplicate = text.rfind("Dieses Dokument ist bereits", 0) == 0;
            const bool yes = duplicate ? !declineDuplicates : answerYes;
            const char *kind = duplicate ? "doppelt"
                : text.rfind("Ob dieses Dokument schon in der Akte", 0) == 0 ? "ungeprueft"
                : text.find("Möchten Sie die Quelle jetzt entfernen") != std::string::npos ? "quelle"
                                                                                          : "andere";
            questions.push_back(std::string(kind) + (yes ? ":J" : ":N"));
            if (!yes) {
                declinedQuestion = text;
                duplicateDeclined = duplicate;
            }
            return yes ? support::MsgAnswer::Yes : support::MsgAnswer::No;
        }
        if (icon == support::MsgIcon::Error || icon == support::MsgIcon::None || icon == support::MsgIcon::Warning)
            errors.push_back(text);
        return support::MsgAnswer::Ok;
    }
};

// --times
bool ReportTimes = false;

long long MillisecondsSinceEpoch(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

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
    // libpq waits for ever by default (a network that swallows packets, a
    // stopped server); a key given twice counts as given last.
    const std::string bounded = conninfo.find("://") == std::string::npos ? conninfo + " connect_timeout=3 tcp_user_timeout=5000" : conninfo;
    PGconn *c = PQconnectdb(bounded.c_str());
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
                 " [--busy-timeout-ms n] [--yes] [--decline-duplicates] [--na] [--times]"
                 " [--hold-before-commit file] <document>...\n"
                 "       pellidor_filing_driver --check <data root> --sources <dir> [--allow-temporaries]"
                 " [--undecided list]\n";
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

        const auto startedAt = std::chrono::system_clock::now();
        const auto started = std::chrono::steady_clock::now();
        import::AddFiles(ctx, document);
        const auto ended = std::chrono::steady_clock::now();

        int64_t id = 0;
        if (messages.errors.empty() && !files.placed.empty() && fs::exists(files.placed)) {
            const std::string file = fs::path(files.placed).filename();
            const std::string server = records::ServerSetting(state.StdConfFile);
            if (server.empty()) {
                id = IdOfFile(records::idAkte(state.RecordStoreRoot, patient), file);
            } else {
                // The server may be gone right after the filing's COMMIT:
                // that says nothing about the entry, so the look-up waits.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                for (;;) {
                    auto found = QueryServer(server, "SELECT id FROM patientakte WHERE file = $1 AND patientid = $2",
                                             {file, std::to_string(patient)});
                    if (found.ok && !found.rows.empty())
                        id = std::stoll(found.rows.front().front());
                    if (found.ok || std::chrono::steady_clock::now() > until)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
            }
        }
        std::string times;
        if (ReportTimes) {
            const auto ms = [&](std::chrono::steady_clock::time_point t) {
                return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - started).count());
            };
            std::string asked;
            for (const auto &q : messages.questions)
                asked += (asked.empty() ? "" : ",") + q;
            times = "\tstart=" + std::to_string(MillisecondsSinceEpoch(startedAt)) + "\tdauer_ms=" + ms(ended)
                + "\tmeldung_ms=" + (messages.firstShown ? ms(*messages.firstShown) : std::string("-"))
                + "\tfragen=" + (asked.empty() ? std::string("-") : asked);
            if (id == 0 && !files.placed.empty() && fs::exists(files.placed))
                times += "\tkopie=" + files.placed;
        }
        if (id != 0) {
            std::cout << "OK\t" << OneLine(document) << '\t' << files.placed << '\t' << id << times << std::endl;
        } else if (messages.errors.empty() && messages.duplicateDeclined) {
            std::cout << "DOPPELT\t" << OneLine(document) << '\t' << OneLine(messages.declinedQuestion) << times
                      << std::endl;
        } else {
            ++failures;
            std::string why = !messages.errors.empty() ? messages.errors.front()
                : !messages.declinedQuestion.empty()   ? messages.declinedQuestion
                                                       : std::string("kein Eintrag gefunden");
            // The line shows the message on one line; whether the box had more is told apart.
            if (ReportTimes && why.find_first_of("\n\r\t") != std::string::npos)
                times += "\tumbruch=ja";
            std::cout << "FEHLER\t" << OneLine(document) << '\t' << OneLine(why) << times << std::endl;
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

int Check(const std::string &dataRoot, const std::string &sources, bool allowTemporaries,
          const std::string &undecidedList)
{
    std::set<std::string> undecided;
    if (!undecidedList.empty()) {
        std::ifstream list(undecidedList);
        for (std::string line; std::getline(list, line);)
            if (!line.empty())
                undecided.insert(line);
    }
    size_t undecidedWithoutRow = 0;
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
            // Kept on purpose: its filing could not tell whether the entry
            // was stored, and said so (an administrator's check finds it).
            if (undecided.count(it->path().string())) {
                ++undecidedWithoutRow;
                continue;
            }
            ++withoutRow;
            violation("Kopie ohne Eintrag: " + it->path().string());
        }
    }

    std::cout << "Kopien=" << copies << " Einträge=" << rows << " ohne_Eintrag=" << withoutRow
              << " ohne_Eintrag_mit_Temporärname=" << markedWithoutRow << " Temporärdateien=" << temporaries;
    if (!undecidedList.empty())
        std::cout << " ungewiss_ohne_Eintrag=" << undecidedWithoutRow;
    std::cout << " Verstöße=" << violations << std::endl;
    return violations == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dataRoot, check, sources, undecided, match = "BEFEXT";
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
        else if (a == "--undecided")
            undecided = value();
        else if (a == "--times")
            ReportTimes = true;
        else if (a == "--hold-before-commit")
            HoldBeforeCommit = value();
        else if (a == "--")
            documents.insert(documents.end(), argv + i + 1, argv + argc), i = argc;
        else
            documents.push_back(a);
    }
    if (!check.empty())
        return sources.empty() ? Usage() : Check(check, sources, allowTemporaries, undecided);
    if (dataRoot.empty() || documents.empty())
        return Usage();
    return File(dataRoot, patient, match, yes, na, documents);
}
