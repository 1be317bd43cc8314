#include "records/Migration.h"
#include "records/Text.h"

#include "records/Checksums.h"
#include "records/Database.h"
#include "records/PgConnection.h"
#include "records/PgSchema.h"
#include "records/Schema.h"
#include "support/Sha256.h"
#include "support/WorkflowEventColumns.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace records {

namespace {

namespace fs = std::filesystem;

// Entries read per page and sent in one server transaction. A failed batch costs at most this many
// rows of repeated work.
constexpr int BatchRows = 1000;
// Stands for NULL in the digests, so that NULL and empty text hash differently. Convert and
// CanonicalServer must use the same marker, or a NULL on both sides would count as a difference.
constexpr const char *Null = "\x01N";

// SQLite's lock bytes: a writer holds the RESERVED byte from its first
// write until its COMMIT. A hot journal means a write was cut off and
// waits to be rolled back by the next writer.
std::optional<std::string> BeingWritten(const std::string &path)
{
    std::error_code ec;
    if (fs::exists(path + "-journal", ec))
        return "zu " + path + " liegt ein Journal (" + path
            + "-journal): sie wird gerade geschrieben, oder ein Schreibvorgang wurde unterbrochen";
    // Runs before the migration opens the files through SQLite: closing a descriptor drops the
    // POSIX locks this process holds on the file, even those taken through another descriptor. A
    // file that cannot be opened is not called busy here; opening it as a database reports the
    // cause later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct flock lock {};
    // F_GETLK takes no lock, it only asks whether this one could be taken. A write lock conflicts
    // with read and write locks alike, so a lock of either kind held by another process shows up;
    // with none, l_type comes back as F_UNLCK.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000 + 1; // RESERVED_BYTE
    lock.l_len = 1;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    if (held)
        return path + " wird gerade von einem anderen Programm geschrieben";
    return std::nullopt;
}

// Seventeen significant digits are enough to tell any two doubles apart, so equal texts mean equal
// numbers. The longest result, with sign, point and exponent, stays well below the 40 characters.
std::string Canonical(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The whole text must be one finite number. from_chars ignores the locale and stops at the first
// character it cannot use, so "12,5" ends at the comma and is refused; empty text, "inf" and "nan"
// are refused too.
std::optional<double> Number(const std::string &text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool ValidUtf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // PostgreSQL text cannot hold a zero byte, although SQLite text can.
        if (c == 0)
            return false;
        // n is how many continuation bytes the lead byte announces, 99 for a byte that cannot
        // lead. For "ä", the bytes C3 A4, C3 >> 5 is 6, so n is 1 and A4 must have the form
        // 10xxxxxx.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
        // The added 1 lets a single-byte character stand at the very end. A longer character must
        // have its last byte inside the text, so one that is cut off is refused before the loop
        // below would read past the end.
        if (n == 99 || i + n >= s.size() + (n == 0 ? 1 : 0))
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// A date as the files hold it, "YYYY-MM-DD" with an optional time, in the
// one form both sides compare: "YYYY-MM-DD HH:MM:SS".
std::optional<std::string> CanonicalDate(const std::string &text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
    // The number of parts read decides the form: 3 for a bare date, 5 with hours and minutes, 6
    // with seconds. "2024-03-05 14:30" gives 5 and becomes "2024-03-05 14:30:00". An hour without
    // minutes gives 4 and a character after the seconds gives 7, both refused. A bare date must be
    // exactly ten characters long, because scanning also stops at 3 when something unreadable
    // follows the day.
    if (!(n == 3 || n == 5 || n == 6) || (n == 3 && text.size() != 10))
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    // day.ok() knows the calendar: 2024-02-29 passes, 2023-02-29 does not.
    if (!day.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return std::string(out);
}

// One stored value as the server takes it (nullopt: NULL), and its
// canonical text for the digest; or the reason it cannot be stored.
struct Converted
{
    pg::Param param;
    std::string canonical;
    std::string refused;
};

// SQLite may store a value of another kind than the field declares, so apart from NULL the value
// is read as text and checked against the field's type. When `refused` is set, the other two
// members carry no usable value, and the caller must look at it first. For NULL, `param` stays
// empty and only the canonical text is set.
Converted Convert(const FieldDef &f, Statement &st, int column)
{
    Converted c;
    const std::string storage = st.columnTypeName(column);
    if (storage == "null") {
        c.canonical = Null;
        return c;
    }
    const std::string text = st.columnText(column);
    switch (f.type) {
    case dbText:
    case dbMemo:
        if (!ValidUtf8(text)) {
            c.refused = "der Text ist kein gültiges UTF-8 oder enthält ein Nullzeichen";
            return c;
        }
        if (f.type == dbText && TextLength(text) > static_cast<size_t>(f.size)) {
            c.refused = "der Text ist " + std::to_string(TextLength(text)) + " Zeichen lang, das Feld fasst "
                + std::to_string(f.size);
            return c;
        }
        c.param = text;
        c.canonical = text;
        return c;
    case dbLong:
    case dbInteger: {
        const auto n = Number(text);
        const double limit = f.type == dbLong ? 2147483647.0 : 32767.0;
        // The lower limit is one further from zero than the upper: dbInteger takes -32768 but
        // refuses 32768. A real without fraction passes, so "12.0" is sent as 12, while 12.5 is
        // refused instead of being rounded.
        if (!n || std::floor(*n) != *n || *n > limit || *n < -limit - 1) {
            c.refused = "„" + text + "“ ist keine ganze Zahl im Bereich des Feldes";
            return c;
        }
        c.param = std::to_string(static_cast<long long>(*n));
        c.canonical = *c.param;
        return c;
    }
    case dbDouble:
    case dbCurrency: {
        const auto n = Number(text);
        if (!n) {
            c.refused = "„" + text + "“ ist keine Zahl";
            return c;
        }
        if (f.type == dbCurrency && std::fabs(*n) >= 1e15) {
            c.refused = "der Betrag " + text + " ist zu groß";
            return c;
        }
        // The server gets the value unrounded, while the digest of a currency uses four decimals:
        // 12.34567 times 10000 is 123456.7, rounds to 123457 and counts as 12.3457. The server's
        // column must therefore give back four decimals for the comparison to match.
        c.param = Canonical(*n);
        c.canonical = f.type == dbCurrency ? Canonical(std::round(*n * 10000.0) / 10000.0) : Canonical(*n);
        return c;
    }
    case dbBoolean: {
        const auto n = Number(text);
        if (!n) {
            c.refused = "„" + text + "“ ist kein Ja/Nein-Wert";
            return c;
        }
        // Any number other than 0 means yes, so -1 and 1 both become true and compare as equal.
        c.param = *n != 0 ? "true" : "false";
        c.canonical = *n != 0 ? "t" : "f";
        return c;
    }
    case dbDate: {
        // Only stored text is read as a date. A number in a date field is refused, since nothing
        // here says how it would count days.
        const auto date = storage == "text" ? CanonicalDate(text) : std::nullopt;
        if (!date) {
            c.refused = "„" + text + "“ ist kein Datum der Form JJJJ-MM-TT";
            return c;
        }
        c.param = *date;
        c.canonical = *date;
        return c;
    }
    default:
        c.refused = "unbekannter Feldtyp";
        return c;
    }
}

// How the server gives a column back, in the canonical form of Convert.
std::string ServerSelect(const FieldDef &f)
{
    // The server's columns carry the field names in lower case; migrateBlock builds its insert
    // list by the same rule.
    const std::string name = "\"" + Lower(f.name) + "\"";
    switch (f.type) {
    case dbDate:
        return "to_char(" + name + ", 'YYYY-MM-DD HH24:MI:SS')";
    case dbBoolean:
        // A plain cast would give 'true' or 'false', while Convert writes 't' or 'f'. NULL needs
        // its own branch, because ELSE would otherwise turn it into 'f'.
        return "CASE WHEN " + name + " IS NULL THEN NULL WHEN " + name + " THEN 't' ELSE 'f' END";
    default:
        return name + "::text";
    }
}

// The counterpart of Convert for the comparison. The server may write the same number differently,
// such as 12.3000 for 12.3; reading it and printing it again through Canonical gives the text
// Convert made. Other types already arrive in their final form from ServerSelect.
std::string CanonicalServer(const FieldDef &f, const std::optional<std::string> &value)
{
    if (!value)
        return Null;
    if (f.type == dbDouble || f.type == dbCurrency)
        if (const auto n = Number(*value))
            return Canonical(*n);
    return *value;
}

// The separators keep the borders between values in the digest. Without them ID 1 with the value
// "2x" and ID 12 with the value "x" would feed the same bytes. Order counts as well, so both sides
// must bring rows and fields in the same sequence.
void Feed(support::Sha256 &hash, const std::string &id, const std::vector<std::string> &values)
{
    hash.update(id.data(), id.size());
    for (const std::string &v : values) {
        hash.update("\x1f", 1);
        hash.update(v.data(), v.size());
    }
    hash.update("\x1e", 1);
}

// A field the server's table has no column for, kept as text in its JSON
// column; NULL stays NULL.
Converted ConvertExtra(Statement &st, int column)
{
    // There is no field type to check against, so only text the server could not store is refused.
    // A number in such a column travels as the text SQLite gives for it, and the comparison uses
    // that text unchanged.
    Converted c;
    if (st.columnIsNull(column)) {
        c.canonical = Null;
        return c;
    }
    const std::string text = st.columnText(column);
    if (!ValidUtf8(text)) {
        c.refused = "der Wert ist kein gültiges UTF-8 oder enthält ein Nullzeichen";
        return c;
    }
    c.param = text;
    c.canonical = text;
    return c;
}

// The columns of a file's PatientAkte: those the server has a column for,
// and the others (added by a practice), in the file's order.
void ColumnsOf(Database &db, std::vector<std::pair<const FieldDef *, std::string>> &present,
               std::vector<std::string> &extra)
{
    Statement info(db, "SELECT name FROM pragma_table_info('PatientAkte')");
    while (info.ok() && info.step() == Statement::Step::Row) {
        const std::string name = info.columnText(0);
        // Names match without regard to case. The pair keeps both spellings: the file's own for
        // reading from SQLite, the field's name for the server's column.
        const auto known = std::find_if(std::begin(PatientAkteFields), std::end(PatientAkteFields),
                                        [&name](const FieldDef &f) { return NamesEqual(f.name, name); });
        if (known != std::end(PatientAkteFields))
            present.emplace_back(&*known, name);
        else
            extra.push_back(name);
    }
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

class Migration
{
public:
    Migration(const MigrationSource &source, const std::function<void(const std::string &)> &say)
        : m_source(source), m_say(say)
    {
    }

    bool run(const std::string &server, std::string *reason)
    {
        pg::Failure f;
        if (!m_c.connect(server, "pellidor-admin db migrate", f))
            return Fail(reason, "Keine Verbindung zum Praxis-Server: " + f.reason);
        const auto version = InstalledServerSchema(m_c, f);
        if (!version)
            return Fail(reason, f.reason);
        if (*version == 0)
            return Fail(reason, "Auf dem Praxis-Server ist das Schema nicht eingerichtet (pellidor-admin db init).");
        // The versions must be equal: a newer schema is refused just like an older one, because
        // the insert statements below name their tables and columns directly.
        if (*version != ServerSchemaVersion)
            return Fail(reason, "Das Schema auf dem Praxis-Server hat Version " + std::to_string(*version) + ", erwartet "
                                    + std::to_string(ServerSchemaVersion) + " (pellidor-admin db upgrade).");

        std::vector<std::pair<int32_t, std::string>> blocks;
        std::error_code ec;
        // An unreadable folder ends the loop with ec set, and the check after it stops the run, so
        // a partly read list is not taken for the whole.
        for (fs::directory_iterator it(m_source.recordStoreRoot, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() < 5 || Lower(name.substr(name.size() - 4)) != ".mdb")
                continue;
            const std::string digits = name.substr(0, name.size() - 4);
            // With at most nine digits the largest number is 999999999, which fits into int32_t,
            // so std::stoi cannot overflow. Files with other names, such as "12a.mdb", are passed
            // over.
            if (digits.empty() || digits.size() > 9
                || !std::all_of(digits.begin(), digits.end(), [](unsigned char ch) { return std::isdigit(ch); }))
                continue;
            blocks.emplace_back(std::stoi(digits), it->path().string());
        }
        if (ec)
            return Fail(reason, "Der Ordner der Aktendatenbanken " + m_source.recordStoreRoot + " ist nicht lesbar ("
                                    + ec.message() + ").");
        // Sorts by block number, not by name: 2.mdb comes before 10.mdb.
        std::sort(blocks.begin(), blocks.end());

        // Nothing starts while any file is being written.
        std::vector<std::string> files;
        for (const auto &b : blocks)
            files.push_back(b.second);
        if (fs::exists(m_source.eventFile, ec))
            files.push_back(m_source.eventFile);
        for (const std::string &file : files)
            if (const auto busy = BeingWritten(file))
                return Fail(reason, "Die Übernahme beginnt nicht: " + *busy
                                        + ". Bitte auf allen Arbeitsplätzen die Ablage beenden und erneut versuchen.");

        // A failed block ends the run, but batches committed so far stay on the server. The next
        // run starts each block after its stored last ID and so passes quickly over finished ones.
        for (const auto &[block, path] : blocks)
            if (!migrateBlock(block, path, reason))
                return false;
        if (fs::exists(m_source.eventFile, ec) && !migrateEvents(reason))
            return false;

        bool equal = true;
        std::string why;
        // The call stands before `&& equal`, so a block is compared and reported even when an
        // earlier one differed. The other way round, the first difference would hide the rest.
        for (const auto &[block, path] : blocks)
            equal = compareBlock(block, path, &why) && equal;
        if (fs::exists(m_source.eventFile, ec))
            equal = compareEvents(&why) && equal;
        // A mere difference leaves `why` empty, since it has already been reported through m_say.
        // Text in it means that a side could not be read.
        if (!equal)
            return Fail(reason, why.empty() ? "Der Vergleich fand Unterschiede; die Übernahme ist nicht abgeschlossen."
                                            : "Der Vergleich ist nicht gelungen: " + why);
        return true;
    }

private:
    // Progress of one source in the server, committed with each batch.
    std::optional<long long> progressOf(const std::string &key, std::string *reason)
    {
        pg::Failure f;
        // The source key, such as "block:12" or "events", already names the block, so the block
        // column is a constant 0. The rows written in storeBatch and migrateEvents must use the
        // same pair, or a restart would not find them.
        auto r = m_c.exec("SELECT last_id FROM migration_progress WHERE source = $1 AND block = 0", {key}, f);
        if (!r) {
            Fail(reason, f.reason);
            return std::nullopt;
        }
        // Without a row nothing has been copied yet, and copying starts with IDs above 0. nullopt
        // is kept for a failed query, so that a failure is not mistaken for a fresh start.
        return r->rows() ? r->number(0, 0) : 0;
    }

    bool migrateBlock(int32_t block, const std::string &path, std::string *reason)
    {
        Database db;
        std::string why;
        if (!db.open(path, Database::Mode::ReadOnly, &why))
            return Fail(reason, "Die Aktendatenbank " + path + " ist nicht lesbar: " + why);
        // One read transaction for the whole block: a consistent picture, and a
        // writer that started meanwhile cannot commit until this block is done.
        if (!db.exec("BEGIN", &why))
            return Fail(reason, why);
        std::vector<std::pair<const FieldDef *, std::string>> present; // field, column as stored
        std::vector<std::string> extra;
        ColumnsOf(db, present, extra);
        const auto idField = std::find_if(present.begin(), present.end(),
                                          [](const auto &p) { return NamesEqual(p.first->name, "ID"); });
        if (idField == present.end())
            return Fail(reason, "In " + path + " fehlt die Tabelle PatientAkte oder ihr Feld ID.");
        bool withChecksums = false;
        {
            Statement has(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
            withChecksums = has.ok() && has.bindText(1, ChecksumTable) && has.step() == Statement::Step::Row;
        }
        const std::string key = "block:" + std::to_string(block);
        auto done = progressOf(key, reason);
        if (!done)
            return false;

        std::string columns, select, params;
        for (size_t i = 0; i < present.size(); ++i) {
            select += (i ? ", " : "") + QuoteIdentifier(present[i].second);
            columns += ", \"" + Lower(present[i].first->name) + "\"";
            params += ", $" + std::to_string(i + 2);
        }
        // Fields the server's table has no column for go into its JSON
        // column `extra`, by their names in the file.
        if (!extra.empty()) {
            columns += ", extra";
            // jsonb_build_object takes at most 100 arguments: 50 fields a
            // call, the calls joined.
            constexpr size_t FieldsPerCall = 50;
            params += ", ";
            for (size_t k = 0; k < extra.size(); ++k) {
                const size_t at = present.size() + 2 + 2 * k;
                select += ", " + QuoteIdentifier(extra[k]);
                if (k % FieldsPerCall == 0)
                    params += std::string(k ? ") || " : "") + "jsonb_build_object(";
                params += (k % FieldsPerCall ? ", $" : "$") + std::to_string(at) + "::text, $"
                    + std::to_string(at + 1) + "::text";
            }
            params += ")";
        }
        const std::string insert = "INSERT INTO patientakte (block" + columns + ") VALUES ($1" + params + ")";
        long long total = 0;
        {
            Statement count(db, "SELECT count(*) FROM PatientAkte");
            if (count.ok() && count.step() == Statement::Step::Row)
                total = count.columnInt64(0);
        }
        long long copied = 0;
        {
            Statement before(db, "SELECT count(*) FROM PatientAkte WHERE ID <= ?1");
            if (before.ok() && before.bindInt64(1, *done) && before.step() == Statement::Step::Row)
                copied = before.columnInt64(0);
        }
        for (;;) {
            Statement rows(db, "SELECT " + select + " FROM PatientAkte WHERE ID > ?1 ORDER BY ID LIMIT "
                                   + std::to_string(BatchRows));
            if (!rows.ok() || !rows.bindInt64(1, *done))
                return Fail(reason, rows.error());
            std::vector<std::vector<pg::Param>> batch;
            long long last = *done;
            Statement::Step step;
            while ((step = rows.step()) == Statement::Step::Row) {
                std::vector<pg::Param> values = {std::to_string(block)};
                const long long id = rows.columnInt64(static_cast<int>(idField - present.begin()));
                for (size_t i = 0; i < present.size(); ++i) {
                    Converted c = Convert(*present[i].first, rows, static_cast<int>(i));
                    if (!c.refused.empty())
                        return Fail(reason, "Nicht übernehmbar: " + path + ", Eintrag " + std::to_string(id)
                                                + ", Feld " + present[i].first->name + ": " + c.refused
                                                + ". Nichts wurde als übernommen gemeldet; bitte den Wert "
                                                  "berichtigen und die Übernahme erneut starten.");
                    values.push_back(std::move(c.param));
                }
                for (size_t k = 0; k < extra.size(); ++k) {
                    const Converted c = ConvertExtra(rows, static_cast<int>(present.size() + k));
                    if (!c.refused.empty())
                        return Fail(reason, "Nicht übernehmbar: " + path + ", Eintrag " + std::to_string(id)
                                                + ", Feld " + extra[k] + ": " + c.refused
                                                + ". Nichts wurde als übernommen gemeldet; bitte den Wert "
                                                  "berichtigen und die Übernahme erneut starten.");
                    values.push_back(extra[k]);
                    values.push_back(c.param);
                }
                batch.push_back(std::move(values));
                last = id;
            }
            if (step == Statement::Step::Error)
                return Fail(reason, rows.error());
            if (batch.empty())
                break;
            if (!storeBatch(block, path, key, insert, batch, *done, last, withChecksums, db, reason))
                return false;
            copied += static_cast<long long>(batch.size());
            *done = last;
            m_say("Block " + std::to_string(block) + ": " + std::to_string(copied) + " von " + std::to_string(total)
                  + " Einträgen übernommen");
        }
        // The next ID of the block lies above every ID the file ever gave,
        // including that of a newest entry that was deleted.
        long long highest = *done;
        {
            Statement max(db, "SELECT max(ID) FROM PatientAkte");
            if (max.ok() && max.step() == Statement::Step::Row && !max.columnIsNull(0))
                highest = std::max<long long>(highest, max.columnInt64(0));
            Statement seq(db, "SELECT seq FROM sqlite_sequence WHERE name = 'PatientAkte' COLLATE NOCASE");
            if (seq.ok() && seq.step() == Statement::Step::Row)
                highest = std::max<long long>(highest, seq.columnInt64(0));
        }
        pg::Failure f;
        if (!m_c.exec("SELECT pellidor_block_open($1)", {std::to_string(block)}, f)
            || !m_c.exec("SELECT setval(s, greatest($2::bigint, coalesce(pg_sequence_last_value(s), 0), 1)) FROM "
                         "(SELECT to_regclass(quote_ident('block_seq_' || $1)) AS s) q",
                         {std::to_string(block), std::to_string(highest)}, f))
            return Fail(reason, f.reason);
        db.exec("ROLLBACK", nullptr);
        return true;
    }

    // Entries, their checksums and the progress row go into one server transaction. After a break
    // at any point either all three are there or none, so a restart neither skips an entry nor
    // inserts one twice. `from` is exclusive and `to` inclusive.
    bool storeBatch(int32_t block, const std::string &path, const std::string &key, const std::string &insert,
                    const std::vector<std::vector<pg::Param>> &batch, long long from, long long to,
                    bool withChecksums, Database &db, std::string *reason)
    {
        pg::Failure f;
        bool ok = m_c.run("BEGIN", f);
        // Stops at the first failure, because PostgreSQL refuses further statements in a
        // transaction that has failed.
        for (size_t i = 0; ok && i < batch.size(); ++i)
            ok = m_c.exec(insert, batch[i], f).has_value();
        if (ok && withChecksums) {
            // Checksum rows whose entry is gone (left by withdrawals of older
            // versions) describe no entry; they are named, not carried over.
            Statement sums(db, "SELECT c.ENTRYID, c.PATIENTID, c.SIZE, c.SHA256, c.ALGORITHM, a.ID FROM "
                               "\"PatientAkteChecksum\" c LEFT JOIN \"PatientAkte\" a ON a.ID = c.ENTRYID "
                               "WHERE c.ENTRYID > ?1 AND c.ENTRYID <= ?2 ORDER BY c.ENTRYID");
            // The same ID range as the batch. Neighbouring batches, say 0 to 1000 and 1000 to
            // 2000, meet without gap or overlap, so a checksum row is taken at most once and
            // commits together with its entry.
            ok = sums.ok() && sums.bindInt64(1, from) && sums.bindInt64(2, to);
            while (ok && sums.step() == Statement::Step::Row) {
                // Column 5 is a.ID from the LEFT JOIN; it is NULL exactly when no entry has this
                // ENTRYID.
                if (sums.columnIsNull(5)) {
                    m_say(path + ": Prüfsummenzeile ohne Eintrag (ENTRYID " + sums.columnText(0)
                          + ") nicht übernommen");
                    continue;
                }
                ok = m_c.exec("INSERT INTO patientakte_checksum (block, entryid, patientid, size, sha256, algorithm) "
                              "VALUES ($1, $2, $3, $4, $5, $6)",
                              {std::to_string(block), sums.columnText(0), sums.columnText(1), sums.columnText(2),
                               sums.columnText(3), sums.columnText(4)},
                              f)
                         .has_value();
            }
        }
        // The first batch of a source inserts its progress row, later ones update it. It must
        // stand before COMMIT: written afterwards, a break in between would make the next run
        // insert the same entries again.
        if (ok)
            ok = m_c.exec("INSERT INTO migration_progress (source, block, last_id) VALUES ($1, 0, $2) "
                          "ON CONFLICT (source, block) DO UPDATE SET last_id = excluded.last_id",
                          {key, std::to_string(to)}, f)
                     .has_value()
                && m_c.run("COMMIT", f);
        if (!ok) {
            // The rollback gets its own Failure, so that f.reason keeps the cause of the rejected
            // batch for the message below.
            pg::Failure ignored;
            m_c.run("ROLLBACK", ignored);
            return Fail(reason, "Block " + std::to_string(block) + " (" + path
                                    + "): der Praxis-Server hat einen Stapel abgewiesen; nichts davon wurde "
                                      "übernommen: "
                                    + f.reason);
        }
        return true;
    }

    // Like migrateBlock, except that rows are sent while they are read, so the server transaction
    // is opened before the first row of a page. The read transaction on the file spans all pages
    // and keeps their picture consistent.
    bool migrateEvents(std::string *reason)
    {
        Database db;
        std::string why;
        if (!db.open(m_source.eventFile, Database::Mode::ReadOnly, &why) || !db.exec("BEGIN", &why))
            return Fail(reason, "Die Ereignisdatei " + m_source.eventFile + " ist nicht lesbar: " + why);
        auto done = progressOf("events", reason);
        if (!done)
            return false;
        std::string columns = "id, created", params = "$1, $2", select = "ID, CREATED";
        // Value i has the column name v01, v02 and so on, stands in result column i + 1 behind ID
        // and CREATED, and goes to parameter i + 2. For v01 that is column 2 and $3.
        for (int i = 1; i <= support::EventValueCount; ++i) {
            char col[24];
            std::snprintf(col, sizeof col, "v%02d", i);
            columns += std::string(", ") + col;
            select += std::string(", ") + col;
            params += ", $" + std::to_string(i + 2);
        }
        for (;;) {
            Statement rows(db, "SELECT " + select + " FROM EVENTS WHERE ID > ?1 ORDER BY ID LIMIT "
                                   + std::to_string(BatchRows));
            if (!rows.ok() || !rows.bindInt64(1, *done))
                return Fail(reason, rows.error());
            pg::Failure f;
            bool ok = m_c.run("BEGIN", f);
            long long last = *done;
            size_t n = 0;
            while (ok && rows.step() == Statement::Step::Row) {
                last = rows.columnInt64(0);
                std::vector<pg::Param> values = {rows.columnText(0), rows.columnText(1)};
                for (int i = 1; i <= support::EventValueCount; ++i) {
                    const bool text = support::EventColumns[static_cast<size_t>(i - 1)].text;
                    if (rows.columnIsNull(i + 1)) {
                        // An empty parameter is sent as NULL, which keeps the numbering of the
                        // following ones intact.
                        values.emplace_back();
                        continue;
                    }
                    const std::string v = rows.columnText(i + 1);
                    // Text values must be valid for the server, the others must be whole numbers:
                    // "7" passes, "7.5" and "abc" do not.
                    if ((text && !ValidUtf8(v)) || (!text && (!Number(v) || std::floor(*Number(v)) != *Number(v)))) {
                        // Rows of this page have already been sent, so the open transaction must
                        // be undone before leaving. Earlier pages are committed and stay.
                        pg::Failure ignored;
                        m_c.run("ROLLBACK", ignored);
                        return Fail(reason, "Nicht übernehmbar: " + m_source.eventFile + ", Ereignis "
                                                + std::to_string(last) + ", Wert "
                                                + support::EventColumns[static_cast<size_t>(i - 1)].name
                                                + ": „" + v + "“ passt nicht in sein Feld.");
                    }
                    values.push_back(v);
                }
                ok = m_c.exec("INSERT INTO events (" + columns + ") VALUES (" + params + ")", values, f).has_value();
                ++n;
            }
            // A round that brought no row ends the loop. Its transaction was opened before that
            // was known and holds nothing, so it is rolled back.
            if (ok && n == 0) {
                m_c.run("ROLLBACK", f);
                break;
            }
            ok = ok
                && m_c.exec("INSERT INTO migration_progress (source, block, last_id) VALUES ('events', 0, $1) "
                            "ON CONFLICT (source, block) DO UPDATE SET last_id = excluded.last_id",
                            {std::to_string(last)}, f)
                       .has_value()
                && m_c.run("COMMIT", f);
            if (!ok) {
                pg::Failure ignored;
                m_c.run("ROLLBACK", ignored);
                return Fail(reason, "Ereignisse: der Praxis-Server hat einen Stapel abgewiesen: " + f.reason);
            }
            *done = last;
            m_say("Ereignisse: bis Nummer " + std::to_string(last) + " übernommen");
        }
        pg::Failure f;
        // Events keep their numbers from the file, which does not move the server's sequence.
        // Without this step it could hand out a number already taken. In an empty table max(id) is
        // NULL, which greatest passes over, leaving 1.
        if (!m_c.exec("SELECT setval('events_id_seq', greatest((SELECT max(id) FROM events), 1))", {}, f))
            return Fail(reason, f.reason);
        db.exec("ROLLBACK", nullptr);
        return true;
    }

    // Reads the whole block on both sides, including what earlier runs copied. A difference
    // returns false with `reason` untouched; only a side that cannot be read sets it, and run
    // relies on that distinction.
    bool compareBlock(int32_t block, const std::string &path, std::string *reason)
    {
        Database db;
        std::string why;
        if (!db.open(path, Database::Mode::ReadOnly, &why))
            return Fail(reason, why);
        std::vector<std::pair<const FieldDef *, std::string>> present;
        std::vector<std::string> extra;
        ColumnsOf(db, present, extra);
        std::string select, serverSelect;
        // $1 is the block and $2 the ID after which a page begins, filled in anew for each page.
        // The names of the extra fields follow from $3.
        std::vector<pg::Param> serverParams = {std::to_string(block), ""};
        for (size_t i = 0; i < present.size(); ++i) {
            select += (i ? ", " : "") + QuoteIdentifier(present[i].second);
            serverSelect += (i ? ", " : "") + ServerSelect(*present[i].first);
        }
        for (const std::string &name : extra) {
            select += ", " + QuoteIdentifier(name);
            // The name is appended first, so the size afterwards is its parameter number: 3 for
            // the first extra field. A JSON null comes back from ->> as SQL NULL, matching a NULL
            // in the file.
            serverParams.push_back(name);
            serverSelect += ", extra->>$" + std::to_string(serverParams.size());
        }
        support::Sha256 local, remote;
        long long localRows = 0, remoteRows = 0;
        {
            // ID is put in front of the select list, so field i is in result column i + 1 here,
            // unlike in migrateBlock. The server's query has the same layout.
            Statement rows(db, "SELECT ID, " + select + " FROM PatientAkte ORDER BY ID");
            while (rows.ok() && rows.step() == Statement::Step::Row) {
                std::vector<std::string> values;
                for (size_t i = 0; i < present.size(); ++i)
                    values.push_back(Convert(*present[i].first, rows, static_cast<int>(i + 1)).canonical);
                for (size_t k = 0; k < extra.size(); ++k)
                    values.push_back(ConvertExtra(rows, static_cast<int>(present.size() + k + 1)).canonical);
                Feed(local, rows.columnText(0), values);
                ++localRows;
            }
        }
        // In key order and in pages, so that neither side is held whole.
        long long after = std::numeric_limits<int32_t>::min();
        for (;;) {
            pg::Failure f;
            serverParams[1] = std::to_string(after);
            // ORDER BY 1 means the bare id in front and sorts by number. The list holds ID a
            // second time as text, whose order would put 10 before 2 and change the digest.
            auto r = m_c.exec("SELECT id, " + serverSelect + " FROM patientakte WHERE block = $1 AND id > $2 "
                              "ORDER BY 1 LIMIT 5000",
                              serverParams, f);
            if (!r)
                return Fail(reason, f.reason);
            if (r->rows() == 0)
                break;
            for (int row = 0; row < r->rows(); ++row) {
                std::vector<std::string> values;
                for (size_t i = 0; i < present.size(); ++i)
                    values.push_back(CanonicalServer(*present[i].first, r->value(row, static_cast<int>(i + 1))));
                // Extra values need no conversion, since both sides hold the same text; only NULL
                // gets its marker.
                for (size_t k = 0; k < extra.size(); ++k)
                    values.push_back(r->value(row, static_cast<int>(present.size() + k + 1)).value_or(Null));
                Feed(remote, r->text(row, 0), values);
                ++remoteRows;
                after = r->number(row, 0);
            }
        }
        const std::string a = local.finishHex(), b = remote.finishHex();
        // The digest already covers IDs, values and order; the row counts are compared as well and
        // make a message about missing entries readable.
        const bool same = localRows == remoteRows && a == b;
        m_say("Vergleich Block " + std::to_string(block) + ": " + std::to_string(localRows) + " Einträge in der Datei, "
              + std::to_string(remoteRows) + " auf dem Server, Inhalt " + (same ? "gleich" : "VERSCHIEDEN")
              + " (SHA-256 " + a.substr(0, 16) + (a == b ? "" : " / " + b.substr(0, 16)) + ")"
              + (extra.empty() ? "" : "; ohne eigene Spalte auf dem Server, im Feld extra verglichen: " + Joined(extra)));
        return same;
    }

    // Compares only the number of rows, not their values. The server's count covers its whole
    // events table, so events from elsewhere would also show as a difference.
    bool compareEvents(std::string *reason)
    {
        Database db;
        std::string why;
        if (!db.open(m_source.eventFile, Database::Mode::ReadOnly, &why))
            return Fail(reason, why);
        long long local = 0;
        Statement count(db, "SELECT count(*) FROM EVENTS");
        if (count.ok() && count.step() == Statement::Step::Row)
            local = count.columnInt64(0);
        pg::Failure f;
        auto r = m_c.exec("SELECT count(*) FROM events", {}, f);
        if (!r)
            return Fail(reason, f.reason);
        const bool same = r->number(0, 0) == local;
        m_say("Vergleich Ereignisse: " + std::to_string(local) + " in der Datei, " + r->text(0, 0) + " auf dem Server");
        return same;
    }

    MigrationSource m_source;
    std::function<void(const std::string &)> m_say;
    // Shared by all steps, together with its transaction state: a step that sends BEGIN must end
    // with COMMIT or ROLLBACK before the next one uses the connection.
    pg::Connection m_c;
};

} // namespace

// Each call makes its own connection and keeps nothing in memory between calls; what was already
// copied is known only from the server's migration_progress.
bool MigrateFilesToServer(const MigrationSource &source, const std::string &server,
                          const std::function<void(const std::string &)> &say, std::string *reason)
{
    return Migration(source, say).run(server, reason);
}

} // namespace records
