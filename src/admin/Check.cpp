/*
 * Compares what the records of a data root say with the files that lie there, and reports each
 * discrepancy as a finding. RunCheck reads the arguments and starts a Checker, which checks the
 * access rights and then takes the entries either from the practice server or from the SQLite
 * databases. Each entry's file is checked for presence, size and content, and checksums that are
 * missing can be gathered on the way and recorded afterwards. The paths named by all entries are
 * collected as well, so the search for files without an entry has to come after the last entry.
 * Databases found damaged are remembered, which later keeps them from being written to and their
 * folders from being searched for such files.
 */
#include "admin/Check.h"

#include "admin/Rights.h"
#include "import/AuditLog.h"
#include "import/DocumentCopy.h"
#include "records/Checksums.h"
#include "records/Database.h"
#include "records/Store.h"
#include "support/Profile.h"
#include "support/Sha256.h"
#include "support/SystemError.h"
#include "support/TextUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace admin {

namespace {

namespace fs = std::filesystem;

// 0 means no findings. 1 stands for findings and also for a check that could not be carried out,
// such as a missing STDCONF.INI or an unreachable server. 2 is an unknown argument.
constexpr int ExitOk = 0;
constexpr int ExitFound = 1;
constexpr int ExitUsage = 2;

// Searches an upper-case copy but replaces in the original, so Upper must keep every byte
// position. With "/srv/p" for "{APPPATH}", "{apppath}/DATA/12/7.pdf" becomes
// "/srv/p/DATA/12/7.pdf" and the search goes on at position 6, behind the inserted text, which is
// therefore not replaced again. The searched text must not be empty: it would match everywhere and
// the loop would not end.
std::string ReplaceAllIgnoringCase(std::string text, const std::string &what, const std::string &with)
{
    const std::string key = support::text::Upper(what);
    size_t from = 0;
    for (;;) {
        const size_t at = support::text::Upper(text).find(key, from);
        if (at == std::string::npos)
            return text;
        text.replace(at, what.size(), with);
        from = at + with.size();
    }
}

// Works on the text alone, without the disk: "/srv/DATA/12/../12/a.pdf" becomes
// "/srv/DATA/12/a.pdf", and links stay unresolved. The paths of the entries and those found in the
// folders both go through here, so that they can be compared as strings.
std::string Normal(const std::string &path)
{
    return fs::path(path).lexically_normal().string();
}

// The length is tested first because the subtraction would wrap around for a text shorter than the
// tail.
bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One record that names a file, with {APPPATH} already replaced in its path. Size and sha256 mean
// something only if hasChecksum is set.
struct Entry
{
    int64_t id = 0;
    std::string path;
    bool hasChecksum = false;
    uint64_t size = 0;
    std::string sha256;
};

// Made for a single run: the counters and the set of damaged databases only grow and are not
// reset.
class Checker
{
public:
    Checker(std::string dataRoot, bool recordChecksums)
        : m_dataRoot(std::move(dataRoot)), m_recordChecksums(recordChecksums),
          m_terminal(::isatty(STDERR_FILENO) == 1)
    {
    }

    int run()
    {
        const std::string stdConf = m_dataRoot + "/CONFIG/STDCONF.INI";
        std::error_code ec;
        // Without this file nothing else is tried, so a mistyped folder does not produce a long
        // list of misleading findings.
        if (!fs::is_regular_file(stdConf, ec)) {
            std::cerr << "pellidor-admin: " << stdConf << " fehlt; das ist kein Datenstamm.\n";
            return ExitFound;
        }
        checkRights();
        const std::string server = records::ServerSetting(stdConf);
        std::string akten = support::ReadProfileString(stdConf, "PATH", "AKTEN");
        if (akten.empty())
            akten = m_dataRoot + "/AKTEN";
        std::string data = support::ReadProfileString(stdConf, "PATH", "DATA");
        data = data.empty() ? m_dataRoot + "/DATA" : ReplaceAllIgnoringCase(data, "{APPPATH}", m_dataRoot);

        // A configured server replaces the database files as the source of entries; the folder of
        // the record databases is then not read.
        if (!server.empty())
            return runOnServer(server, data);

        std::vector<std::string> databases;
        // A failure to open or advance the listing ends the loop and leaves ec set for the test
        // below it. The type query has its own error code, so one odd file is not taken for an
        // unreadable folder.
        for (fs::directory_iterator it(akten, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc))
                continue;
            // Tested before the extension, so that a temporary file whose name also ends in .MDB
            // is not opened as a database.
            if (name.find(DatabaseTemporaryMark) != std::string::npos)
                finding(it->path().string(), "temporäre Datei einer abgebrochenen Anlage einer Aktendatenbank");
            else if (EndsWith(support::text::Upper(name), ".MDB"))
                databases.push_back(it->path().string());
        }
        if (ec)
            finding(akten, "der Ordner der Aktendatenbanken ist nicht lesbar (" + ec.message() + ")");
        // Directory order is unspecified; sorting makes the output the same from run to run.
        std::sort(databases.begin(), databases.end());

        // All databases are read before the first copy is checked, because the progress display
        // needs the total.
        std::vector<std::pair<std::string, std::vector<Entry>>> entries;
        for (const auto &db : databases)
            entries.emplace_back(db, readDatabase(db));

        size_t total = 0;
        for (const auto &e : entries)
            total += e.second.size();
        std::map<std::string, int64_t> named;
        for (auto &[db, list] : entries) {
            std::vector<std::pair<int64_t, records::DocumentChecksum>> toRecord;
            for (const Entry &entry : list) {
                ++m_entries;
                progress(total);
                const std::string path = Normal(entry.path);
                // emplace leaves an existing path alone, so the map keeps the entry that named it
                // first. If entries 5 and 9 name the same file, the finding is on 9 and mentions
                // 5. The map spans all databases, so the same file named in two of them is found
                // too.
                const auto [at, fresh] = named.emplace(path, entry.id);
                if (!fresh)
                    finding(db, entry.id, "die Datei wird auch von Eintrag " + std::to_string(at->second) + " genannt",
                            path);
                checkCopy(db, entry, path, toRecord);
            }
            // Written only after the whole list has been checked, so each database needs a single
            // transaction.
            if (m_recordChecksums && !toRecord.empty())
                record(db, toRecord);
        }
        if (m_terminal && total > 0)
            std::cerr << "\r\033[K";

        findStrays(data, named);
        checkAuditLogs();

        std::cout << "Geprüft: " << databases.size() << " Aktendatenbanken, " << m_entries << " Einträge, "
                  << m_hashed << " Dokumente gelesen";
        if (m_recordChecksums)
            std::cout << ", " << m_recorded << " Prüfsummen nachgetragen";
        std::cout << ". " << (m_findings == 0 ? "Keine Befunde." : std::to_string(m_findings) + " Befunde.") << "\n";
        return m_findings == 0 ? ExitOk : ExitFound;
    }

private:
    // A practice server: its entries come through the record store, block by
    // block; the copies are checked in DATA/ as for the files.
    int runOnServer(const std::string &server, const std::string &data)
    {
        std::string reason;
        auto store = records::OpenRecordStore({"", server, "", "pellidor-admin check"}, &reason);
        if (!store) {
            std::cerr << "pellidor-admin: Der Praxis-Server lässt sich nicht prüfen: " << reason << "\n";
            return ExitFound;
        }
        // Ordered by block, so the findings come out block by block. The patient is kept beside
        // each entry because AddMissingChecksum asks for it.
        std::map<int32_t, std::vector<std::pair<Entry, int32_t>>> blocks;
        size_t total = 0;
        std::string error;
        const bool walked = store->WalkEntries(
            [&](const records::EntryOnRecord &e) {
                ++total;
                if (!e.quelle || e.quelle->empty())
                    return true;
                // Entries without a source have been passed over by now, as in readDatabase: they
                // name no file that could be checked.
                Entry entry;
                entry.id = e.id;
                entry.path = ReplaceAllIgnoringCase(*e.quelle, "{APPPATH}", m_dataRoot);
                entry.hasChecksum = e.checksum.has_value();
                if (e.checksum) {
                    entry.size = e.checksum->size;
                    entry.sha256 = e.checksum->sha256;
                }
                blocks[e.block].emplace_back(std::move(entry), e.patientId);
                return true;
            },
            [&](int32_t block, const std::string &why) {
                finding("Praxis-Server, Block " + std::to_string(block), "die Einträge sind nicht lesbar (" + why + ")");
            },
            &error);
        if (!walked) {
            std::cerr << "pellidor-admin: Die Einträge auf dem Praxis-Server sind nicht lesbar: " << error << "\n";
            return ExitFound;
        }
        std::map<std::string, int64_t> named;
        for (auto &[block, list] : blocks) {
            const std::string where = "Praxis-Server, Block " + std::to_string(block);
            std::vector<std::pair<int64_t, records::DocumentChecksum>> toRecord;
            std::map<int64_t, int32_t> patientOf;
            for (const auto &[entry, patient] : list) {
                ++m_entries;
                progress(total);
                patientOf[entry.id] = patient;
                const std::string path = Normal(entry.path);
                const auto [at, fresh] = named.emplace(path, entry.id);
                if (!fresh)
                    finding(where, entry.id, "die Datei wird auch von Eintrag " + std::to_string(at->second) + " genannt",
                            path);
                checkCopy(where, entry, path, toRecord);
            }
            // Without the option the loop runs over an empty list; decltype gives both arms of the
            // condition the same type.
            for (const auto &[id, sum] : m_recordChecksums ? toRecord : decltype(toRecord){}) {
                std::string why;
                // There are three outcomes: recorded and counted, failed with a reason that is
                // printed, or not recorded without a reason, which is passed over silently.
                if (store->AddMissingChecksum(patientOf[id], static_cast<int32_t>(id), sum, &why))
                    ++m_recorded;
                else if (!why.empty())
                    std::cerr << "pellidor-admin: " << where << ", Eintrag " << id
                              << ": Prüfsumme nicht nachgetragen: " << why << "\n";
            }
        }
        if (m_terminal && total > 0)
            std::cerr << "\r\033[K";
        findStrays(data, named);
        std::cout << "Geprüft: Praxis-Server, " << m_entries << " Einträge, " << m_hashed << " Dokumente gelesen";
        if (m_recordChecksums)
            std::cout << ", " << m_recorded << " Prüfsummen nachgetragen";
        std::cout << ". " << (m_findings == 0 ? "Keine Befunde." : std::to_string(m_findings) + " Befunde.") << "\n";
        return m_findings == 0 ? ExitOk : ExitFound;
    }

    // Every member of the practice's group must be able to file: what one
    // cannot write stops the next filing, and what others may read is
    // patient data open to everyone on the machine.
    void checkRights()
    {
        // A data root without the setgid bit belongs to one user alone; the
        // rule of a group does not apply to it.
        struct stat root {};
        // A root that cannot be queried is treated like one without the bit. The hint goes to
        // stderr and is not counted, so it does not change the exit code.
        if (::stat(m_dataRoot.c_str(), &root) != 0 || !(root.st_mode & S_ISGID)) {
            std::cerr << "pellidor-admin: Hinweis: " << m_dataRoot
                      << " ist für keine Praxisgruppe eingerichtet (kein setgid-Bit); die Zugriffsrechte werden "
                         "nicht geprüft.\n";
            return;
        }
        const auto rights = FindRightsFindings(m_dataRoot);
        for (const RightsFinding &f : rights)
            finding(f.path, f.what);
        // The command is printed once, after all findings on rights, since it is made for the
        // whole data root.
        if (!rights.empty())
            std::cout << "Zugriffsrechte beheben mit: " << MendRightsCommand(m_dataRoot) << "\n";
    }

    // All findings pass through here, and the counter decides the exit code. Findings go to
    // stdout, while progress and failures of the check itself go to stderr, so a redirected report
    // holds the results only.
    void finding(const std::string &where, const std::string &what, const std::string &path = {})
    {
        ++m_findings;
        std::cout << where << ": " << what << (path.empty() ? "" : ": " + path) << "\n";
    }
    // Adds the entry to the place and hands on, so the finding is still counted once. The output
    // reads like "12.MDB, Eintrag 7: die abgelegte Datei fehlt: " followed by the path.
    void finding(const std::string &db, int64_t id, const std::string &what, const std::string &path)
    {
        finding(db + ", Eintrag " + std::to_string(id), what, path);
    }

    // Expects m_entries to be raised already for the current entry. With 250 entries it writes at
    // 100, 200 and 250. The flush is needed because the line has no line break.
    void progress(size_t total)
    {
        if (!m_terminal || (m_entries % 100 != 0 && m_entries != total))
            return;
        std::cerr << "\rgeprüft: " << m_entries << " von " << total << " Einträgen" << std::flush;
    }

    // Returns as many entries as can be read. A database that fails the integrity check is marked
    // as damaged but still read, so the copies of its readable entries are checked all the same;
    // only a failure to open it or to prepare a query ends early with an empty list.
    std::vector<Entry> readDatabase(const std::string &path)
    {
        std::vector<Entry> list;
        records::Database db;
        std::string error;
        if (!db.open(path, records::Database::Mode::ExistingOnly, &error)) {
            finding(path, "die Datenbank ist beschädigt oder nicht lesbar (" + error + ")");
            m_damaged.insert(path);
            return list;
        }
        {
            records::Statement check(db, "PRAGMA integrity_check");
            if (!check.ok()) {
                finding(path, "die Datenbank ist beschädigt oder nicht lesbar (" + check.error() + ")");
                m_damaged.insert(path);
                return list;
            }
            std::vector<std::string> problems;
            records::Statement::Step step;
            while ((step = check.step()) == records::Statement::Step::Row)
                problems.push_back(check.columnText(0));
            if (step == records::Statement::Step::Error)
                problems.push_back(check.error());
            // A sound database answers with the single row "ok", a faulty one with a row per
            // problem. An error while stepping is appended to the list, so an "ok" followed by an
            // error does not pass, and neither does an empty answer.
            if (!(problems.size() == 1 && problems[0] == "ok")) {
                std::string text;
                // Three problems are enough for the message, and line breaks in them become blanks
                // so that a finding stays on one line.
                for (size_t i = 0; i < problems.size() && i < 3; ++i)
                    text += (i ? "; " : "") + problems[i];
                std::replace(text.begin(), text.end(), '\n', ' ');
                finding(path, "die Datenbank besteht die Integritätsprüfung nicht (" + text + ")");
                m_damaged.insert(path);
            }
        }
        records::Statement has(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
        const bool withChecksums = has.ok() && has.bindText(1, records::ChecksumTable)
            && has.step() == records::Statement::Step::Row;
        // A database may have no checksum table yet. The second query then supplies NULL in the
        // same two columns, so the loop below reads both results alike, and the LEFT JOIN in the
        // first keeps entries that have no checksum.
        records::Statement rows(db, withChecksums
                                        ? "SELECT a.ID, a.Quelle, c.SIZE, c.SHA256 FROM \"PatientAkte\" a "
                                          "LEFT JOIN \"PatientAkteChecksum\" c ON c.ENTRYID = a.ID ORDER BY a.ID"
                                        : "SELECT a.ID, a.Quelle, NULL, NULL FROM \"PatientAkte\" a ORDER BY a.ID");
        // A database that failed the integrity check is one finding; what
        // of it cannot be read follows from that.
        if (!rows.ok()) {
            if (!m_damaged.count(path))
                finding(path, "die Einträge sind nicht lesbar (" + rows.error() + ")");
            m_damaged.insert(path);
            return list;
        }
        records::Statement::Step step;
        while ((step = rows.step()) == records::Statement::Step::Row) {
            // Entries without a source name no document (the suite writes such entries too).
            if (rows.columnIsNull(1) || rows.columnText(1).empty())
                continue;
            Entry e;
            e.id = rows.columnInt64(0);
            e.path = ReplaceAllIgnoringCase(rows.columnText(1), "{APPPATH}", m_dataRoot);
            e.hasChecksum = !rows.columnIsNull(3);
            if (e.hasChecksum) {
                e.size = static_cast<uint64_t>(rows.columnInt64(2));
                e.sha256 = rows.columnText(3);
            }
            list.push_back(std::move(e));
        }
        // The entries read before the error are kept and checked. The database counts as damaged
        // from here on, because the rest of its entries is unknown.
        if (step == records::Statement::Step::Error) {
            if (!m_damaged.count(path))
                finding(path, "die Einträge sind nicht vollständig lesbar (" + rows.error() + ")");
            m_damaged.insert(path);
        }
        return list;
    }

    // Goes from cheap to costly: existence, type and length need only a stat, and the content is
    // read only when these agree. Each failed step reports one finding and ends the check of this
    // entry.
    void checkCopy(const std::string &db, const Entry &entry, const std::string &path,
                   std::vector<std::pair<int64_t, records::DocumentChecksum>> &toRecord)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            finding(db, entry.id, "die abgelegte Datei fehlt", path);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            finding(db, entry.id, "der Eintrag nennt keine gewöhnliche Datei", path);
            return;
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // A wrong length already proves a difference, so the file need not be read.
        if (entry.hasChecksum && size != entry.size) {
            finding(db, entry.id,
                    "die Datei ist " + std::to_string(size) + " statt " + std::to_string(entry.size) + " Bytes lang",
                    path);
            return;
        }
        // With neither a stored checksum nor the wish to record one, there is nothing to compare
        // the content with.
        if (!entry.hasChecksum && !m_recordChecksums)
            return;
        std::string hex;
        uint64_t read = 0;
        if (int e = support::Sha256OfFile(path, hex, read)) {
            finding(db, entry.id, "die Datei ist nicht lesbar (" + support::SystemErrorText(e) + ")", path);
            return;
        }
        ++m_hashed;
        if (entry.hasChecksum) {
            // The length matched a moment ago, so a different number of bytes read means that the
            // file changed in between. This is tested first because the hash would differ as well
            // and the message would then blame the content.
            if (read != entry.size)
                finding(db, entry.id, "die Datei hat sich beim Lesen verändert", path);
            else if (hex != entry.sha256)
                finding(db, entry.id, "der Inhalt der Datei weicht von der Prüfsumme ab", path);
            return;
        }
        // Only a copy read whole, whose length did not change while it was
        // read, gets its checksum recorded.
        struct stat after {};
        // Comparing the modification time to the nanosecond also catches a rewrite that keeps the
        // length. A copy that fails this test is left without a checksum and is not reported as a
        // finding.
        if (read == size && ::stat(path.c_str(), &after) == 0 && static_cast<uint64_t>(after.st_size) == read
            && after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
            records::DocumentChecksum sum;
            sum.size = read;
            sum.sha256 = hex;
            toRecord.emplace_back(entry.id, std::move(sum));
        }
    }

    // Writes the checksums of one database in one transaction, all or none. A failure is reported
    // on stderr and is not a finding.
    void record(const std::string &path, const std::vector<std::pair<int64_t, records::DocumentChecksum>> &toRecord)
    {
        if (m_damaged.count(path)) {
            std::cerr << "pellidor-admin: " << path << ": beschädigt, keine Prüfsummen nachgetragen\n";
            return;
        }
        records::Database db;
        std::string error;
        // Taking the write lock before the first query keeps other writers out between the test
        // for an existing checksum and the insert that depends on it.
        bool ok = db.open(path, records::Database::Mode::ExistingOnly, &error) && db.exec("BEGIN IMMEDIATE", &error);
        for (size_t i = 0; ok && i < toRecord.size(); ++i) {
            // Only where no checksum has appeared meanwhile, and only for an entry that still exists.
            records::Statement still(db, "SELECT 1 FROM \"PatientAkte\" a WHERE a.ID = ?1 AND NOT EXISTS "
                                         "(SELECT 1 FROM \"PatientAkteChecksum\" c WHERE c.ENTRYID = a.ID)");
            // If the query works, its answer decides. If it cannot be prepared, as when the
            // checksum table does not exist yet, the table is ensured and the checksum counts as
            // missing; the following rounds can then use the query.
            bool missing = true;
            if (still.ok() && still.bindInt64(1, toRecord[i].first))
                missing = still.step() == records::Statement::Step::Row;
            else if (!records::EnsureChecksumTable(db, &error))
                ok = false;
            if (ok && missing)
                ok = records::RecordChecksum(db, toRecord[i].first, toRecord[i].second, &error);
        }
        if (ok && db.exec("COMMIT", &error)) {
            // Counted only after the commit, so the summary does not include checksums that were
            // rolled back.
            m_recorded += toRecord.size();
            return;
        }
        // The rollback is given no error string, so the message below still shows the original
        // cause.
        db.exec("ROLLBACK", nullptr);
        std::cerr << "pellidor-admin: " << path << ": Prüfsummen nicht nachgetragen: " << error << "\n";
    }

    // Copies in the document folders that no entry names, and temporaries of
    // filings that were killed.
    void findStrays(const std::string &data, const std::map<std::string, int64_t> &named)
    {
        std::error_code ec;
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code dirEc;
            // Linked folders are left out, so the search does not leave the data folder through
            // them.
            if (it->is_directory(dirEc) && !it->is_symlink(dirEc))
                folders.push_back(it->path());
        }
        std::sort(folders.begin(), folders.end());
        std::set<std::string> unreadBlocks;
        // Database and document folder of a block share their name: a damaged 12.MDB gives "12",
        // which excludes the folder 12 from the search for files without an entry. Both sides are
        // compared in upper case.
        for (const auto &db : m_damaged)
            unreadBlocks.insert(support::text::Upper(fs::path(db).stem().string()));
        for (const auto &folder : folders) {
            // The entries of a damaged database are not all known, so its
            // folder cannot tell copies without entry from the others.
            const bool entriesKnown = !unreadBlocks.count(support::text::Upper(folder.filename().string()));
            if (!entriesKnown)
                std::cerr << "pellidor-admin: " << folder.string()
                          << ": nicht auf Dateien ohne Eintrag geprüft, weil die Aktendatenbank des Blocks beschädigt ist\n";
            std::vector<fs::path> files;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                files.push_back(it->path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files) {
                const std::string name = file.filename().string();
                std::error_code fileEc;
                // symlink_status does not follow links, so links are passed over just like
                // subfolders.
                if (!fs::is_regular_file(fs::symlink_status(file, fileEc)))
                    continue;
                // Tested ahead of the rule that skips names with a leading dot, so a temporary is
                // reported whatever its first character. It is also reported in the folder of a
                // damaged database, since its name alone gives it away.
                if (name.rfind(import::TemporaryPrefix, 0) == 0)
                    finding(folder.string(), "temporäre Datei einer abgebrochenen Ablage", file.string());
                else if (entriesKnown && name[0] != '.' && !named.count(Normal(file.string())))
                    finding(folder.string(), "Datei ohne Eintrag", file.string());
            }
        }
    }

    // Every file of the audit log, each workstation's and the older shared
    // one: an ordinary file whose every line is one whole record. Opened
    // without waiting, since a FIFO may have been put in its place.
    void checkAuditLogs()
    {
        const std::string folder = m_dataRoot + "/LOG";
        std::error_code ec;
        std::vector<fs::path> logs;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (import::IsAuditLogName(it->path().filename().string()))
                logs.push_back(it->path());
        std::sort(logs.begin(), logs.end());
        for (const auto &log : logs) {
            // O_NOFOLLOW makes opening a link fail with ELOOP, which gets its own message below.
            // O_NOCTTY keeps a terminal device from becoming the controlling terminal of this
            // process.
            const int fd = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                finding(log.string(), errno == ELOOP ? "das Protokoll ist ein Verweis, keine gewöhnliche Datei"
                                                     : "das Protokoll ist nicht lesbar ("
                                                           + support::SystemErrorText(errno) + ")");
                continue;
            }
            struct stat st {};
            // Queries the open descriptor and not the path, so the type belongs to the very file
            // that is read next.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                finding(log.string(), "das Protokoll ist keine gewöhnliche Datei");
                continue;
            }
            std::string text;
            char buffer[1 << 16];
            ssize_t got;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<size_t>(got));
            ::close(fd);
            size_t lineNumber = 0;
            // Each round handles one line. A last line without a line break ends at the end of the
            // text, and stepping one past it ends the loop.
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find('\n', at);
                const bool ended = end != std::string::npos;
                if (!ended)
                    end = text.size();
                const std::string line = text.substr(at, end - at);
                ++lineNumber;
                // Tests the shape only and does not parse the JSON. Two glued records such as
                // {"time":1}{"time":2} have the right start and end, but the second {"time": after
                // the first character gives them away.
                const bool whole = line.rfind("{\"time\":", 0) == 0 && EndsWith(line, "}")
                    && line.find("{\"time\":", 1) == std::string::npos;
                // An unterminated last line is reported for that alone, even if it is also cut
                // off. Empty lines are accepted.
                if (!ended)
                    finding(log.string(), "die letzte Zeile (" + std::to_string(lineNumber) + ") hat kein Zeilenende");
                else if (!line.empty() && !whole)
                    finding(log.string(), "Zeile " + std::to_string(lineNumber)
                                              + " ist kein ganzer Protokolleintrag (abgeschnitten oder mit einer "
                                                "anderen Zeile verklebt)");
                at = end + 1;
            }
        }
    }

    std::string m_dataRoot;
    bool m_recordChecksums;
    // Whether stderr is a terminal; otherwise the progress line and its erase sequence would end
    // up in a log file.
    bool m_terminal;
    // Paths of the databases that could not be opened, failed the integrity check or could not be
    // read to the end.
    std::set<std::string> m_damaged;
    size_t m_findings = 0;
    // Counts only entries that name a file, as the others never reach the lists.
    size_t m_entries = 0;
    // Counts files read to the end, including those whose content turned out to differ.
    size_t m_hashed = 0;
    size_t m_recorded = 0;
};

} // namespace

// An unknown argument ends the call before a Checker exists, so nothing has been read or written
// by then.
int RunCheck(const std::string &dataRoot, const std::vector<std::string> &args)
{
    bool recordChecksums = false;
    for (const auto &arg : args) {
        if (arg == "--record-checksums") {
            recordChecksums = true;
        } else {
            std::cerr << "pellidor-admin: Unbekannte Angabe " << arg << ".\n";
            return ExitUsage;
        }
    }
    return Checker(dataRoot, recordChecksums).run();
}

} // namespace admin
