#include "records/PgStore.h"
#include "records/Text.h"

#include "records/Database.h"
#include "records/PgConnection.h"
#include "records/PgSchema.h"
#include "records/Schema.h"

#include "support/Sha256.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace records {

namespace {

// Counts the sends of an entry that fails with Retry: attempts 0 to 3 are each followed by a
// Backoff, and attempt 4 is the last. Resends after opening a block or after a lost connection are
// not counted.
constexpr int MaxAttempts = 5;

// Gives UTC with milliseconds: 1500 ms after the epoch is split into 1 s and a remainder of 500
// and becomes 1970-01-01T00:00:01.500Z.
std::string IsoUtc(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    // gmtime_r fills the caller's struct instead of a shared static one, so calls on several
    // threads do not disturb each other.
    gmtime_r(&secs, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buffer;
}

size_t Utf8Length(const std::string &s)
{
    return TextLength(s);
}

int32_t DeclaredSize(const char *field)
{
    const FieldDef *f = PatientAkteField(field);
    return f ? f->size : 0;
}

// Waits before repeating a transaction: growing, with jitter so that two
// workstations that collided do not collide again in step.
void Backoff(int attempt)
{
    // One generator per thread, seeded at its first use. Mixing in the process id keeps two
    // processes on one machine apart even if random_device gave both the same number.
    static thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    // Doubles with each attempt: 20, 40, 80, 160 ms for attempts 0 to 3. The jitter adds up to the
    // same again, so attempt 2 waits between 80 and 160 ms, and all four waits together take 300
    // to 600 ms.
    const int base = 20 << attempt;
    std::uniform_int_distribution<int> jitter(0, base);
    std::this_thread::sleep_for(std::chrono::milliseconds(base + jitter(random)));
}

class ServerStore final : public RecordStore
{
public:
    ServerStore(std::string server, std::string applicationName)
        : m_server(std::move(server)), m_applicationName(std::move(applicationName))
    {
    }

    bool Open(std::string *reason, bool deferSchemaCheck)
    {
        pg::Failure f;
        if (!Connect(f) || (!deferSchemaCheck && !CheckSchema(f))) {
            SetError(reason, f.reason);
            return false;
        }
        return true;
    }

    std::optional<std::string> Unusable() const override { return m_unusable; }

    // Borrowed: the connection belongs to the store and ends with it.
    pg::Connection &connection() { return m_c; }

    std::string Where(int32_t) const override { return "der Praxis-Server"; }
    bool IsServer() const override { return true; }

    bool ReadFieldLimits(int32_t, FieldLimits &limits, std::string *reason) override
    {
        // The server's columns are made by db init from the standard schema:
        // nothing to ask (its version is checked with the first statement).
        pg::Failure f;
        if (!Connected(f)) {
            SetError(reason, f.reason);
            return false;
        }
        limits = StandardFieldLimits();
        return true;
    }

    std::optional<EarlierEntry> FindSameDocument(int32_t patientId, const DocumentChecksum &sum,
                                                 const std::function<std::string(const std::string &)> &resolveSource,
                                                 std::string *error) override
    {
        pg::Failure f;
        const std::string block = std::to_string(RecordBlockNumber(patientId));
        const std::string patient = std::to_string(patientId);
        // One statement: the first entry with the same checksum, else every
        // entry of the patient without a checksum (migrated from files that
        // lacked one), whose stored copies of the same size are then read.
        auto r = Read("SELECT * FROM ((SELECT 0 AS kind, a.id, to_char(a.erstelltam, 'YYYY-MM-DD'), a.titel, "
                      "NULL::text FROM patientakte_checksum c JOIN patientakte a ON a.block = c.block AND "
                      "a.id = c.entryid WHERE c.sha256 = $1 AND c.size = $2 AND c.patientid = $3 AND c.block = $4 "
                      "AND a.patientid = $3 ORDER BY a.id LIMIT 1) UNION ALL (SELECT 1, a.id, "
                      "to_char(a.erstelltam, 'YYYY-MM-DD'), a.titel, a.quelle FROM patientakte a WHERE a.block = $4 "
                      "AND a.patientid = $3 AND NOT EXISTS (SELECT 1 FROM patientakte_checksum c WHERE c.block = "
                      "a.block AND c.entryid = a.id) ORDER BY a.id)) found ORDER BY kind, id",
                      {sum.sha256, std::to_string(sum.size), patient, block}, f);
        if (!r) {
            SetError(error, f.reason);
            return std::nullopt;
        }
        if (r->rows() > 0 && r->number(0, 0) == 0)
            return EarlierEntry{static_cast<int32_t>(r->number(0, 1)), r->text(0, 2), r->text(0, 3), false};
        for (int i = 0; i < r->rows(); ++i) {
            const auto quelle = r->value(i, 4);
            if (!quelle)
                continue;
            if (SameContent(resolveSource(*quelle), sum))
                return EarlierEntry{static_cast<int32_t>(r->number(i, 1)), r->text(i, 2), r->text(i, 3), true};
        }
        return std::nullopt;
    }

    StoredEntry StoreEntry(NewEntry &e, PatientNumbers *patient, std::chrono::year_month_day today) override
    {
        StoredEntry out;
        AkteEntry &entry = e.entry;
        if (entry.AUserID.empty())
            entry.AUserID = "HL8";
        if (const auto tooLong = FindTooLong(entry, StandardFieldLimits())) {
            out.failure = {FailureKind::Refused, *tooLong};
            return out;
        }
        const std::vector<std::pair<std::string, pg::Param>> values = Values(entry, patient, today);
        const std::string block = std::to_string(RecordBlockNumber(entry.APatId));
        if (e.filingId.empty())
            e.filingId = NewFilingId();
        // Each value in its place of the function's arguments; a field the
        // entry leaves out stays NULL, as in the files.
        std::vector<pg::Param> bound = {block, e.filingId};
        for (const char *column : EntryColumnNames) {
            const auto given = std::find_if(values.begin(), values.end(),
                                            [column](const auto &v) { return v.first == column; });
            bound.push_back(given == values.end() ? pg::Param() : given->second);
        }
        bound.push_back(e.checksum ? pg::Param(std::to_string(e.checksum->size)) : pg::Param());
        bound.push_back(e.checksum ? pg::Param(e.checksum->sha256) : pg::Param());
        bound.push_back(e.checksum ? pg::Param(e.checksum->algorithm) : pg::Param());
        // The audit row the function writes with the entry.
        bound.push_back(e.audit.workstation);
        bound.push_back(e.audit.login);
        bound.push_back(e.audit.document);
        std::string call = "SELECT pellidor_ablegen(";
        for (size_t i = 1; i <= bound.size(); ++i)
            call += (i > 1 ? ", $" : "$") + std::to_string(i);
        call += ")";
        std::vector<pg::Connection::Step> steps = {{call, bound}};
        bool blockOpened = false, reconnected = false;

        // With a step of the caller's before the commit, the transaction is
        // explicit: the rows go in one round trip, COMMIT in a second.
        const bool explicitCommit = static_cast<bool>(e.beforeCommit);
        if (explicitCommit)
            steps.insert(steps.begin(), pg::Connection::Step{"BEGIN", {}});
        const int first = explicitCommit ? 1 : 0;

        for (int attempt = 0;; ++attempt) {
            pg::Failure f;
            bool sent = false;
            const auto outcomeBy = std::chrono::steady_clock::now() + pg::OutcomeDeadline;
            // Entry and checksum row go in one call, in one round trip.
            std::optional<std::vector<pg::Result>> r;
            if (Ensure(f))
                r = m_c.pipeline(steps, f, sent);
            if (r && static_cast<int>(r->size()) > first && !explicitCommit) {
                out.id = static_cast<int32_t>((*r)[0].number(0, 0));
                return out;
            }
            if (r && static_cast<int>(r->size()) > first) {
                const int32_t id = static_cast<int32_t>((*r)[static_cast<size_t>(first)].number(0, 0));
                std::string why;
                if (!e.beforeCommit(&why)) {
                    pg::Failure ignored;
                    m_c.run("ROLLBACK", ignored);
                    out.failure = {FailureKind::Refused, why};
                    return out;
                }
                if (m_c.run("COMMIT", f)) {
                    out.id = id;
                    return out;
                }
                if (f.connectionLost)
                    return Resolve(e.filingId, m_lastBackend, f, outcomeBy);
                out.failure = {FailureKind::Refused, ReasonFor(f)};
                return out;
            }
            if (explicitCommit && !f.connectionLost) {
                pg::Failure ignored;
                m_c.run("ROLLBACK", ignored);
            }
            // The first entry of a block: its sequence is made on its own,
            // then the entry is sent again.
            if (f.sqlState == "PB001" && !blockOpened) {
                blockOpened = true;
                if (m_c.exec("SELECT pellidor_block_open($1)", {block}, f)) {
                    --attempt;
                    continue;
                }
            }
            // Before COMMIT a lost connection took the uncommitted rows with
            // it: the entry is sent once more on a new connection.
            if (f.connectionLost && sent && explicitCommit && !reconnected) {
                reconnected = true;
                --attempt;
                continue;
            }
            if (f.connectionLost && sent && !explicitCommit) {
                // The sync may have reached the server and committed: ask it
                // what became of this filing before saying anything. Certainly
                // not stored: sent once more on the new connection.
                StoredEntry decided = Resolve(e.filingId, m_lastBackend, f, outcomeBy);
                if (decided.failure.kind != FailureKind::Refused || reconnected)
                    return decided;
                reconnected = true;
                --attempt;
                continue;
            }
            if (f.kind == FailureKind::Retry && attempt + 1 < MaxAttempts) {
                Backoff(attempt);
                continue;
            }
            if (f.table == "patientakte_checksum" && f.kind == FailureKind::Refused
                && (f.sqlState.rfind("23", 0) == 0 || f.sqlState == "P0001"))
                f.reason = "der Praxis-Server hat die Prüfsumme des Dokuments abgewiesen: eine Regel der Tabelle "
                           "patientakte_checksum (Bedingung, Schlüssel oder Trigger) lässt die Zeile nicht zu (SQLSTATE "
                    + f.sqlState + ")";
            out.failure = {f.kind == FailureKind::Retry ? FailureKind::Refused : f.kind, ReasonFor(f)};
            return out;
        }
    }

    // Three answers: nullopt when the server could not be asked, 0 when no entry carries the id,
    // otherwise the entry's id. The patient is ignored because the search spans all blocks, which
    // is why Resolve can pass 0.
    std::optional<int32_t> FindFiling(int32_t, const std::string &filingId, std::string *reason) override
    {
        pg::Failure f;
        if (!Ensure(f)) {
            SetError(reason, f.reason);
            return std::nullopt;
        }
        auto r = m_c.exec("SELECT id FROM patientakte WHERE filing_id = $1", {filingId}, f);
        if (!r) {
            SetError(reason, f.reason);
            return std::nullopt;
        }
        return r->rows() > 0 ? static_cast<int32_t>(r->number(0, 0)) : 0;
    }

    // Returns true when an entry names the copy, false when none did and remove() was called, and
    // nullopt with an error when it could not be decided; remove() is not called then.
    std::optional<bool> RemoveUnnamedCopy(int32_t patientId, const std::string &file,
                                          const std::function<void()> &remove, std::string *error) override
    {
        // The exclusive lock waits for no one: a filing that holds it shared
        // (its entry names this copy and is not yet committed) keeps the copy.
        pg::Failure f;
        bool sent = false;
        const std::string block = std::to_string(RecordBlockNumber(patientId));
        std::optional<std::vector<pg::Result>> r;
        // The lock is asked for before the look into patientakte; the other way round, an entry
        // committed between the two would be missed. Two names with the same hashtext share a
        // lock, which can at worst keep a copy for now, never remove a named one.
        if (Ensure(f))
            r = m_c.pipeline({{"BEGIN", {}},
                              {"SELECT pg_try_advisory_xact_lock(" + std::string(CopyLockClass)
                                   + ", hashtext($1::text || '/' || $2::text))",
                               {block, file}},
                              {"SELECT EXISTS (SELECT 1 FROM patientakte WHERE block = $1 AND file = $2)", {block, file}}},
                             f, sent);
        pg::Failure ignored;
        // The results are BEGIN, lock and lookup, in this order; fewer than three means a
        // statement failed and nothing may be concluded.
        if (!r || r->size() < 3) {
            if (m_c.isOpen())
                m_c.run("ROLLBACK", ignored);
            SetError(error, ReasonFor(f));
            return std::nullopt;
        }
        // PostgreSQL writes a true boolean as "t" in text form.
        if ((*r)[1].text(0, 0) != "t") {
            m_c.run("ROLLBACK", ignored);
            SetError(error, "eine Ablage, deren Eintrag die Kopie " + file + " nennt, ist noch nicht abgeschlossen");
            return std::nullopt;
        }
        // remove() runs before the COMMIT, while the exclusive lock is still held.
        const bool named = (*r)[2].text(0, 0) == "t";
        if (!named)
            remove();
        // Ending the transaction (or losing the connection) frees the lock.
        m_c.run("COMMIT", ignored);
        return named;
    }

    // The audit details travel in the same call as the withdrawal. The function answers 1 when the
    // entry was withdrawn; any other number is reported as no such entry. An empty StoreFailure
    // means success.
    StoreFailure WithdrawEntry(int32_t patientId, int32_t id, const AuditRow &who) override
    {
        // One id per call of this method, the same for both sends of Idempotent. It also appears
        // in the message for an unknown outcome, so that the operation can be looked up.
        const std::string operation = NewFilingId();
        const std::vector<pg::Param> params = {operation, std::to_string(RecordBlockNumber(patientId)),
                                               std::to_string(id), std::to_string(patientId), who.workstation,
                                               who.login, who.document};
        bool uncertain = false;
        pg::Failure f;
        const auto r = Idempotent("SELECT pellidor_zuruecknehmen($1, $2, $3, $4, $5, $6, $7)", params, f, uncertain);
        if (r && r->number(0, 0) == 1)
            return {};
        if (r)
            return {FailureKind::Refused, "kein Eintrag mit dieser Nummer"};
        if (uncertain)
            return {FailureKind::Unknown, "die Verbindung zum Praxis-Server brach beim Zurücknehmen ab, und ob der "
                                          "Eintrag noch besteht, ließ sich nicht feststellen (Vorgangskennung "
                                              + operation + "; " + ReasonFor(f) + ")"};
        return {FailureKind::Refused, ReasonFor(f)};
    }

    bool KeepsEventsAndAudit() const override { return true; }

    // Returns the event's number, which is above 0, or 0 with *failure filled if the caller passed
    // one. Unknown is kept apart from Refused, since after a lost connection the event may have
    // been stored.
    int64_t StoreEvent(const std::vector<EventValue> &values, std::chrono::system_clock::time_point created,
                       StoreFailure *failure) override
    {
        const std::string operation = NewFilingId();
        std::vector<pg::Param> bound = {operation, IsoUtc(created)};
        std::string fields;
        for (size_t i = 0; i < values.size(); ++i) {
            char col[24];
            // Values are named by position, counted from 1. With the operation as $1 and the time
            // as $2, the first value becomes v01 bound to $3 and the tenth v10 bound to $12.
            std::snprintf(col, sizeof col, "v%02u", static_cast<unsigned>(i + 1));
            if (const auto *n = std::get_if<int64_t>(&values[i]))
                bound.push_back(std::to_string(*n));
            else
                bound.push_back(std::get<std::string>(values[i]));
            fields += std::string(i ? ", " : "") + "'" + col + "', $" + std::to_string(bound.size()) + "::text";
        }
        bool uncertain = false;
        pg::Failure f;
        const auto r = Idempotent("SELECT pellidor_ereignis($1, $2, jsonb_build_object(" + fields + "))", bound, f,
                                  uncertain);
        if (r && r->number(0, 0) > 0)
            return r->number(0, 0);
        if (failure)
            *failure = uncertain
                ? StoreFailure{FailureKind::Unknown,
                               "die Verbindung zum Praxis-Server brach beim Speichern des Ereignisses ab, und ob es "
                               "gespeichert wurde, ließ sich nicht feststellen (Vorgangskennung "
                                   + operation + "; " + ReasonFor(f) + ")"}
                : StoreFailure{FailureKind::Refused, ReasonFor(f)};
        return 0;
    }

    // The operation id is made once in the parameter list, so a resend by Idempotent carries the
    // same one. The result does not tell an uncertain outcome from a refusal: after false, the row
    // may still be there if the connection was lost.
    bool AppendAudit(const AuditRow &a, std::string *error) override
    {
        bool uncertain = false;
        pg::Failure f;
        if (Idempotent("SELECT pellidor_protokoll($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                       {NewFilingId(), a.workstation, a.login, std::to_string(a.patient), a.outcome, a.document,
                        std::to_string(a.entryId), a.storedName, a.checksum, a.reason,
                        a.filingId.empty() ? pg::Param() : pg::Param(a.filingId)},
                       f, uncertain))
            return true;
        SetError(error, ReasonFor(f));
        return false;
    }

    // Visits the entries in order of block and id. A visit that returns false stops the walk,
    // which still counts as success; false is returned only when reading failed. The second
    // callback is not used here.
    bool WalkEntries(const std::function<bool(const EntryOnRecord &)> &visit,
                     const std::function<void(int32_t, const std::string &)> &,
                     std::string *error) override
    {
        pg::Failure f;
        if (!Ensure(f)) {
            SetError(error, f.reason);
            return false;
        }
        // In batches by key, so that neither side holds every entry at once.
        long long lastBlock = -1, lastId = -1;
        // Each round continues behind the last key seen: after block 3, id 500 come the higher ids
        // of block 3, then block 4. An empty batch ends the walk, so 2500 entries take four
        // queries of 1000, 1000, 500 and 0 rows. As each batch is a statement of its own, entries
        // filed meanwhile appear if their key lies further on.
        for (;;) {
            auto r = Read("SELECT a.block, a.id, a.patientid::bigint, a.quelle, c.size, c.sha256, c.algorithm "
                              "FROM patientakte a LEFT JOIN patientakte_checksum c ON c.block = a.block AND "
                              "c.entryid = a.id WHERE (a.block, a.id) > ($1, $2) ORDER BY a.block, a.id LIMIT 1000",
                              {std::to_string(lastBlock), std::to_string(lastId)}, f);
            if (!r) {
                SetError(error, f.reason);
                return false;
            }
            if (r->rows() == 0)
                return true;
            for (int i = 0; i < r->rows(); ++i) {
                EntryOnRecord e;
                e.block = static_cast<int32_t>(r->number(i, 0));
                e.id = static_cast<int32_t>(r->number(i, 1));
                e.patientId = static_cast<int32_t>(r->number(i, 2));
                e.quelle = r->value(i, 3);
                // The LEFT JOIN gives NULL here for an entry without a checksum row, and
                // e.checksum then stays empty.
                if (r->value(i, 5)) {
                    DocumentChecksum sum;
                    sum.size = static_cast<uint64_t>(r->number(i, 4));
                    sum.sha256 = r->text(i, 5);
                    sum.algorithm = r->text(i, 6);
                    e.checksum = sum;
                }
                lastBlock = e.block;
                lastId = e.id;
                if (!visit(e))
                    return true;
            }
        }
    }

    // Returns true only when a row was added. False with error untouched means there was nothing
    // to do: no such entry, or a checksum already there, which is never overwritten.
    bool AddMissingChecksum(int32_t patientId, int32_t id, const DocumentChecksum &sum, std::string *error) override
    {
        pg::Failure f;
        if (!Ensure(f)) {
            SetError(error, f.reason);
            return false;
        }
        // Selecting from patientakte means no row arises for a missing entry, and the patient is
        // taken from the entry itself; the patientId argument only gives the block.
        auto r = m_c.exec("INSERT INTO patientakte_checksum (block, entryid, patientid, size, sha256, algorithm) "
                          "SELECT a.block, a.id, a.patientid::integer, $3, $4, $5 FROM patientakte a "
                          "WHERE a.block = $1 AND a.id = $2 ON CONFLICT DO NOTHING",
                          {std::to_string(RecordBlockNumber(patientId)), std::to_string(id),
                           std::to_string(sum.size), sum.sha256, sum.algorithm},
                          f);
        if (!r) {
            SetError(error, ReasonFor(f));
            return false;
        }
        return r->affected() == 1;
    }

private:
    bool Connect(pg::Failure &f)
    {
        const bool ok = m_c.connect(m_server, m_applicationName, f);
        // Noted while the connection is up, because Resolve needs the pid of the session that was
        // lost. A failed attempt leaves the earlier pid in place.
        if (ok)
            m_lastBackend = m_c.backendPid();
        return ok;
    }

    // A connection lost between steps is made anew, within what is left of
    // the filing's budget after the first loss (the connection keeps it);
    // nothing that was in flight is repeated behind the user's back.
    bool Ensure(pg::Failure &f) { return Connected(f) && (m_schemaKnown || CheckSchema(f)); }

    bool Connected(pg::Failure &f) { return m_c.isOpen() || Connect(f); }

    // The schema in its own round trip.
    bool CheckSchema(pg::Failure &f)
    {
        const auto installed = InstalledServerSchema(m_c, f);
        return installed && SchemaFits(*installed, f);
    }

    // Whether the installed version is this program's; otherwise the reason
    // in f, kept for Unusable().
    bool SchemaFits(int version, pg::Failure &f)
    {
        const std::string server = m_c.target().substr(4);
        std::string why;
        if (version == 0)
            why = "auf dem " + server
                + " ist das Schema der Ablage nicht eingerichtet (ein Administrator richtet es mit "
                  "„pellidor-admin db init“ ein)";
        else if (version > ServerSchemaVersion)
            why = "das Schema auf dem " + server + " (Version " + std::to_string(version)
                + ") ist neuer, als dieses Programm kennt (Version " + std::to_string(ServerSchemaVersion)
                + "); bitte das Programm aktualisieren";
        else if (version < ServerSchemaVersion)
            why = "das Schema auf dem " + server + " (Version " + std::to_string(version)
                + ") ist älter als dieses Programm (Version " + std::to_string(ServerSchemaVersion)
                + "); ein Administrator bringt es mit „pellidor-admin db upgrade“ auf den Stand";
        if (why.empty()) {
            m_schemaKnown = true;
            return true;
        }
        m_unusable = why;
        f = {};
        f.kind = FailureKind::Refused;
        f.reason = why;
        return false;
    }

    // Compares cheaply first: only a regular file of the right size is hashed. The number of bytes
    // read is checked again, as the file may change between the two steps. A file that is missing
    // or unreadable counts as different, not as an error.
    static bool SameContent(const std::string &path, const DocumentChecksum &sum)
    {
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
            || static_cast<uint64_t>(info.st_size) != sum.size)
            return false;
        std::string hex;
        uint64_t read = 0;
        return support::Sha256OfFile(path, hex, read) == 0 && read == sum.size && hex == sum.sha256;
    }

    // Collects column names and their values as text; the order fixes the parameter numbers in
    // StoreEntry. A value left out here is missing from the JSON object altogether. patient may be
    // null, and the patient and case numbers are then left out.
    std::vector<std::pair<std::string, pg::Param>> Values(const AkteEntry &entry, PatientNumbers *patient,
                                                          std::chrono::year_month_day today)
    {
        std::vector<std::pair<std::string, pg::Param>> v;
        // The field names are in mixed case, the columns in lower case, as in the queries above.
        const auto add = [&v](const char *field, pg::Param value) { v.emplace_back(Lower(field), std::move(value)); };
        // Optional values that do not fit their field stay empty, as in the files.
        const auto addFitting = [&](const char *field, const std::string &value) {
            if (Utf8Length(value) <= static_cast<size_t>(DeclaredSize(field)))
                add(field, value);
        };
        add("PatientID", std::to_string(entry.APatId));
        add("Typ", std::to_string(entry.DokTyp));
        add("Titel", entry.ATitle);
        add("MATCHCODE", entry.Matchcode);
        add("Gruppe", entry.Gruppe);
        add("FILE", entry.File);
        add("SUBGruppe", entry.TitelGruppe);
        add("INOUT", std::to_string(entry.InOut));
        add("Quelle", entry.Source);
        add("Status", std::to_string(entry.State));
        add("Symbol", std::to_string(entry.Symbol));
        add("Sort", std::to_string(entry.GroupIndex));
        add("Note", entry.Note);
        if (!entry.HASHValue.empty())
            addFitting("HASHVALUE", entry.HASHValue);
        if (patient) {
            // Whatever the caller's PatientNumbers throws is caught here, so a failed lookup costs
            // the entry only that number and not the filing.
            const auto ask = [](const std::function<std::string()> &call) -> std::optional<std::string> {
                try {
                    return call();
                } catch (...) {
                    return std::nullopt;
                }
            };
            if (const auto n = ask([patient] { return patient->PatientNumber(); })) {
                // The same number goes into two fields, each with its own size check, so it can be
                // kept in one and left out of the other.
                addFitting("PatNrExt", *n);
                addFitting("PatNr", *n);
            }
            if (const auto c = ask([patient, &entry] { return patient->CaseNumber(entry.APatId); }))
                addFitting("PatientFallNr", *c);
        }
        if (!entry.PropString.empty())
            add("Propertys", entry.PropString);
        if (entry.Satzid > 0)
            add("SatzID", std::to_string(entry.Satzid));
        add("ErstelltVon", entry.AUserID);
        // An invalid date leaves both columns out of the call rather than sending a malformed one.
        if (today.ok()) {
            add("ErstelltAm", IsoDate(today));
            add("GeaendertAm", IsoDate(today));
        }
        if (!entry.TableName.empty())
            addFitting("Tabelle", entry.TableName);
        if (!entry.PrintInfo.empty())
            add("Druck", entry.PrintInfo);
        return v;
    }

    // A call that carries the id of its operation, so that a second arrival
    // does nothing twice: when the connection is lost on the way (the
    // server may or may not have done it), it is sent once more on a new
    // connection, whose answer decides. `uncertain` when it failed after
    // such a loss: whether the server did it is then unknown.
    std::optional<pg::Result> Idempotent(const std::string &sql, const std::vector<pg::Param> &params,
                                         pg::Failure &f, bool &uncertain)
    {
        bool lostOnce = false;
        for (;;) {
            // Set at the start of each pass, so it is already right when Ensure or the second send
            // fails. A second send that succeeds leaves it true as well, which is why
            // WithdrawEntry looks at the result first.
            uncertain = lostOnce;
            if (!Ensure(f))
                return std::nullopt;
            auto r = m_c.exec(sql, params, f);
            // Only a first lost connection leads to another pass. An error the server reported is
            // returned at once, even one of kind Retry.
            if (r || !f.connectionLost || lostOnce)
                return r;
            lostOnce = true;
        }
    }

    // A reading statement: repeated once on a new connection when the
    // connection was lost.
    std::optional<pg::Result> Read(const std::string &sql, const std::vector<pg::Param> &params, pg::Failure &f)
    {
        if (m_unusable) {
            f = {FailureKind::Refused, "", "", *m_unusable};
            return std::nullopt;
        }
        bool uncertain = false;
        if (m_schemaKnown)
            return Idempotent(sql, params, f, uncertain);
        // Not yet checked: the check goes in the same round trip, ahead of
        // the statement.
        for (bool lostOnce = false;; lostOnce = true) {
            if (!Connected(f))
                return std::nullopt;
            bool sent = false;
            auto r = m_c.pipeline({{InstalledSchemaQuery, {}}, {sql, params}}, f, sent);
            if (r) {
                if (!SchemaFits(static_cast<int>(r->front().number(0, 0)), f))
                    return std::nullopt;
                return std::move(r->back());
            }
            if (f.step == 0 && !f.connectionLost) {
                // No schema at all; or the check itself refused (a missing
                // right, say): no more usable than had it been opened so.
                if (f.sqlState == "42P01")
                    SchemaFits(0, f);
                else
                    m_unusable = f.reason;
                return std::nullopt;
            }
            if (f.step == 1) {
                // The statement failed: first see whether the schema is why.
                const pg::Failure failed = f;
                if (m_c.isOpen() && CheckSchema(f))
                    f = failed;
                return std::nullopt;
            }
            if (!f.connectionLost || lostOnce)
                return std::nullopt;
        }
    }

    static std::string ReasonFor(const pg::Failure &f)
    {
        // Keeps the messages from ending in nothing when a call succeeded but its answer was not
        // the expected one, and f therefore holds no reason.
        return f.reason.empty() ? "Fehler des Praxis-Servers" : f.reason;
    }

    // After the connection was lost while the transaction may have been
    // committing: a new connection waits until the old session is gone from
    // the server (then its transaction is decided) and looks for the entry by
    // the filing id. While the old session lingers, the outcome is unknown.
    // What became of a filing whose COMMIT went unanswered, found out by the
    // time `outcomeBy` (a little later where libpq's shortest connection
    // attempt, 2 s, does not fit in what is left).
    StoredEntry Resolve(const std::string &filingId, int oldBackend, const pg::Failure &lost,
                        std::chrono::steady_clock::time_point outcomeBy)
    {
        StoredEntry out;
        const std::string unknown = "die Verbindung zum Praxis-Server brach beim Abschließen des Eintrags ab, und "
                                    "ob er gespeichert wurde, ließ sich nicht feststellen (Ablagekennung "
            + filingId + "; " + lost.reason + ")";
        // Rounded up to whole seconds, so 1.2 s left counts as 2 instead of being cut to 1.
        const auto left = std::chrono::ceil<std::chrono::seconds>(outcomeBy - std::chrono::steady_clock::now());
        pg::Failure f;
        if (!m_c.connect(m_server, m_applicationName, f,
                         static_cast<int>(std::min<int64_t>(left.count(), pg::ConnectTimeoutSeconds)))) {
            out.failure = {FailureKind::Unknown, unknown};
            return out;
        }
        // The new session takes the place of the old one for any later loss. oldBackend is a copy,
        // so the wait below still looks for the lost session.
        m_lastBackend = m_c.backendPid();
        // Waits five seconds at most, and less when outcomeBy comes first.
        const auto until = std::min(outcomeBy, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        for (;;) {
            // pg_stat_activity has a row for each live session, so a count of 0 means the old one
            // has ended. The time is checked only after the query, so the server is asked at least
            // once.
            auto r = m_c.exec("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {std::to_string(oldBackend)}, f);
            if (!r) {
                out.failure = {FailureKind::Unknown, unknown};
                return out;
            }
            if (r->number(0, 0) == 0)
                break;
            if (std::chrono::steady_clock::now() > until) {
                out.failure = {FailureKind::Unknown, unknown};
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::string why;
        // Conclusive only now that the old session is gone; asked earlier, a 0 could turn into an
        // entry a moment later. No answer is reported as unknown, while 0 becomes the Refused on
        // which StoreEntry may send again.
        const auto found = FindFiling(0, filingId, &why);
        if (!found) {
            out.failure = {FailureKind::Unknown, unknown};
            return out;
        }
        if (*found > 0) {
            out.id = *found;
            return out;
        }
        out.failure = {FailureKind::Refused, "die Verbindung zum Praxis-Server brach beim Abschließen des Eintrags "
                                             "ab; der Eintrag wurde nicht gespeichert ("
                                                 + lost.reason + ")"};
        return out;
    }

    std::string m_server;
    std::string m_applicationName;
    pg::Connection m_c;
    int m_lastBackend = 0;
    bool m_schemaKnown = false;             // the installed schema is this program's
    std::optional<std::string> m_unusable;  // why it is not, once known
};

} // namespace

std::unique_ptr<RecordStore> OpenServerStore(const std::string &server, const std::string &applicationName,
                                             std::string *reason, bool deferSchemaCheck)
{
    auto store = std::make_unique<ServerStore>(server, applicationName);
    if (!store->Open(reason, deferSchemaCheck))
        return nullptr;
    return store;
}

// nullptr for a store that is not on a server. The pointer is borrowed and must not outlive the
// store.
pg::Connection *ConnectionOf(RecordStore &store)
{
    auto *server = dynamic_cast<ServerStore *>(&store);
    return server ? &server->connection() : nullptr;
}

// Asks the server for the pid of the current session. An empty string stands for a store without a
// server as well as for a failed query; a lost connection is not made anew here.
std::string ServerPidOf(RecordStore &store)
{
    pg::Connection *c = ConnectionOf(store);
    pg::Failure f;
    auto r = c ? c->exec("SELECT pg_backend_pid()", {}, f) : std::nullopt;
    return r ? r->text(0, 0) : std::string();
}

} // namespace records
