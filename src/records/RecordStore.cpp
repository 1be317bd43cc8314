#include "records/RecordStore.h"
#include "records/Text.h"

#include "records/Database.h"
#include "records/Recordset.h"
#include "records/Schema.h"
#include "support/FileIo.h"
#include "support/SystemError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

namespace records {

int32_t RecordBlockNumber(const int32_t &id)
{
    if (id < 0)
        return 0;
    // Rounded half to even on purpose: the suite's files were always named
    // this way, so 500 and 2500 stay in blocks 0 and 2 while 1500 goes to 2.
    // Done explicitly rather than through the floating-point environment.
    const double quotient = static_cast<double>(id) / 1000.0;
    const double lower = std::floor(quotient);
    const double fraction = quotient - lower;
    double block = lower;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        block = lower + 1.0;
    return static_cast<int32_t>(block);
}

std::string idpath(const int32_t &id)
{
    return std::to_string(RecordBlockNumber(id));
}

std::string idAkte(const std::string &recordStoreRoot, const int32_t &id)
{
    // Plain text on purpose: a root with a trailing separator gives a doubled one.
    return recordStoreRoot + "/" + idpath(id) + ".MDB";
}

namespace {

// German for the failures a new database file can meet, the system's text beside it.
std::string CannotCreate(const std::string &path, int err)
{
    return "die Aktendatenbank " + path + " konnte nicht angelegt werden: " + support::SystemErrorText(err);
}

void SyncPath(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string FolderOf(const std::string &path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Removes the temporary file on every way out.
class TempFile
{
public:
    explicit TempFile(std::string path)
        : m_path(std::move(path))
    {
    }
    ~TempFile()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

bool CreateTempBeside(const std::string &path, std::string *tempPath, std::string *error)
{
    std::random_device device;
    std::mt19937_64 random(device() ^ (static_cast<uint64_t>(::getpid()) << 32));
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".new-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
        const std::string candidate = path + suffix;
        // O_EXCL: never take over a file of someone else. The rights come
        // from the folder (a practice group's folder: writable for the group,
        // whatever the creator's umask); its journals later take them over.
        const int fd = support::fileio::CreateFile(candidate, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            *tempPath = candidate;
            return true;
        }
        if (errno != EEXIST) {
            SetError(error, CannotCreate(path, errno));
            return false;
        }
    }
    SetError(error, CannotCreate(path, EEXIST));
    return false;
}

// Puts temp at path unless a file exists there; never replaces one.
bool LinkIntoPlace(const std::string &temp, const std::string &path, std::string *error)
{
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        SetError(error, "die Aktendatenbank " + path + " ist inzwischen vorhanden und blieb, wie sie ist");
        return false;
    }
    // Some file systems (network shares among them) lack renameat2; a hard
    // link is just as atomic and also fails when the name is taken.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        SetError(error, CannotCreate(path, errno));
        return false;
    }
    if (::link(temp.c_str(), path.c_str()) == 0)
        return true;
    SetError(error, errno == EEXIST ? "die Aktendatenbank " + path + " ist inzwischen vorhanden und blieb, wie sie ist"
                                    : CannotCreate(path, errno));
    return false;
}

// A new record database is built whole in a temporary file beside its final
// name and only then given that name, so nobody ever opens a half-made
// database, and two workstations creating the same file at the same moment
// end with one complete file: the second one's move fails and its copy goes.
bool BuildDatabase(const std::string &path, const std::function<bool(Database &, std::string *)> &build,
                   std::string *error)
{
    std::string tempPath;
    if (!CreateTempBeside(path, &tempPath, error))
        return false;
    TempFile temp(tempPath);
    {
        Database db;
        if (!db.open(temp.path(), Database::Mode::ExistingOnly, error))
            return false;
        // Nobody else can see the file yet: no journal on disk and no sync
        // per step; it is synced once, whole, before it gets its name.
        if (!db.exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", error))
            return false;
        if (!build(db, error))
            return false;
    }
    SyncPath(temp.path(), O_RDONLY);
    if (!LinkIntoPlace(temp.path(), path, error))
        return false;
    SyncPath(FolderOf(path), O_RDONLY | O_DIRECTORY);
    return true;
}

bool OpenExisting(Database &db, const std::string &path, std::string *error)
{
    // The database's error texts name the file already.
    return db.open(path, Database::Mode::ExistingOnly, error);
}

// Names the file in a reason that does not name it yet.
std::string WithPath(const std::string &reason, const std::string &path)
{
    return reason.find(path) != std::string::npos ? reason : reason + " (" + path + ")";
}

bool FolderMissing(const std::string &path, std::string *reason)
{
    std::error_code ec;
    const std::string folder = FolderOf(path);
    if (std::filesystem::is_directory(folder, ec))
        return false;
    SetError(reason, "der Ordner der Aktendatenbanken " + folder
                         + " ist nicht vorhanden (Einstellung AKTEN im Abschnitt PATH von STDCONF.INI)");
    return true;
}

// The limits of EntryTextFields as an open table declares them.
bool LimitsOf(const Recordset &rs, const std::string &path, FieldLimits &limits, std::string *reason)
{
    limits.clear();
    for (const EntryTextField &f : EntryTextFields) {
        const auto declared = rs.field(f.field);
        if (!declared || (declared->first != dbText && declared->first != dbMemo)) {
            SetError(reason, std::string("in der Tabelle ") + PatientAkteTable + " der Aktendatenbank fehlt das Feld "
                                 + f.field + " (" + path + ")");
            return false;
        }
        limits[f.field] = declared->first == dbMemo ? std::numeric_limits<int32_t>::max() : declared->second;
    }
    return true;
}

std::string TrimSpaces(const std::string &text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string DatabasePathOf(const std::string &recordStoreRoot, int32_t patientId)
{
    return TrimSpaces(idAkte(recordStoreRoot, patientId));
}

void CreateMDB(const std::string &path)
{
    // An empty SQLite file has no header until something is written; setting
    // the user version writes page 1, so the file is a database from the start.
    BuildDatabase(
        path, [](Database &db, std::string *error) { return db.exec("PRAGMA user_version = 0", error); },
        nullptr);
}

void Createmdbtable(const std::string &path, const std::string &tableName, const std::string &fieldName,
                    int16_t type, int32_t size, int32_t attributes)
{
    Database db;
    if (OpenExisting(db, path, nullptr))
        CreateTable(db, tableName, fieldName, type, size, attributes, nullptr);
}

void Createmdbfield(const std::string &path, const std::string &tableName, const std::string &fieldName,
                    int16_t type, int32_t size, int32_t attributes)
{
    Database db;
    if (OpenExisting(db, path, nullptr))
        AddField(db, tableName, fieldName, type, size, attributes, nullptr);
}

void CreateMDBIndex(const std::string &path, const std::string &tableName, const std::string &fieldName,
                    int16_t unique)
{
    Database db;
    if (OpenExisting(db, path, nullptr))
        AddIndex(db, tableName, fieldName, unique, nullptr);
}

void CreatePatientAkteDatabase(const std::string &path)
{
    BuildDatabase(path, CreatePatientAkteSchema, nullptr);
}

bool CreatePatientAkteDatabase(const std::string &path, std::string *error)
{
    return BuildDatabase(path, CreatePatientAkteSchema, error);
}

const std::array<EntryTextField, 8> EntryTextFields = {{
    {"Titel", "der Titel", &AkteEntry::ATitle},
    {"MATCHCODE", "der Matchcode", &AkteEntry::Matchcode},
    {"Gruppe", "die Gruppe", &AkteEntry::Gruppe},
    {"SUBGruppe", "die Überschrift/Untergruppe", &AkteEntry::TitelGruppe},
    {"FILE", "der Ablagename des Dokuments", &AkteEntry::File},
    {"Quelle", "der Ablagepfad des Dokuments", &AkteEntry::Source},
    {"ErstelltVon", "das Benutzerkürzel", &AkteEntry::AUserID},
    {"Note", "die Kurzbeschreibung", &AkteEntry::Note},
}};

FieldLimits StandardFieldLimits()
{
    FieldLimits limits;
    for (const EntryTextField &e : EntryTextFields)
        if (const FieldDef *f = PatientAkteField(e.field))
            limits[e.field] = f->type == dbMemo ? std::numeric_limits<int32_t>::max() : f->size;
    return limits;
}

bool ReadEntryFieldLimits(const std::string &recordStoreRoot, int32_t patientId, FieldLimits &limits,
                          std::string *reason)
{
    const std::string path = TrimSpaces(idAkte(recordStoreRoot, patientId));
    if (FolderMissing(path, reason))
        return false;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        limits = StandardFieldLimits();
        return true;
    }
    Database db;
    if (!OpenExisting(db, path, reason))
        return false;
    return ReadEntryFieldLimits(db, path, limits, reason);
}

bool ReadEntryFieldLimits(Database &db, const std::string &path, FieldLimits &limits, std::string *reason)
{
    Recordset rs;
    if (!rs.open(db, PatientAkteTable, reason)) {
        if (reason)
            *reason = WithPath(*reason, path);
        return false;
    }
    return LimitsOf(rs, path, limits, reason);
}

bool PrepareDatabaseFile(const std::string &path, std::string *reason)
{
    std::error_code ec;
    if (FolderMissing(path, reason))
        return false;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::string why;
        // Another workstation may have made it meanwhile; then it is used.
        if (!CreatePatientAkteDatabase(path, &why) && !std::filesystem::exists(path, ec)) {
            SetError(reason, why);
            return false;
        }
    }
    return true;
}

bool FolderOfDatabaseMissing(const std::string &path, std::string *reason)
{
    return FolderMissing(path, reason);
}

std::string TooLongText(const std::string &field, size_t length, int32_t limit)
{
    std::string label = field;
    for (const EntryTextField &f : EntryTextFields)
        if (NamesEqual(f.field, field))
            label = f.label;
    return label + " ist " + std::to_string(length) + " Zeichen lang; das Feld \"" + field + "\" fasst höchstens "
        + std::to_string(limit) + " Zeichen";
}

std::optional<std::string> FindTooLong(const AkteEntry &entry, const FieldLimits &limits)
{
    for (const EntryTextField &f : EntryTextFields) {
        const auto limit = limits.find(f.field);
        if (limit == limits.end())
            continue;
        const size_t length = TextLength(entry.*f.argument);
        if (length > static_cast<size_t>(limit->second))
            return TooLongText(f.field, length, limit->second);
    }
    return std::nullopt;
}

int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason)
{
    return AddAkte(recordStoreRoot, entry, patient, today, reason, {});
}

int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason, const AlsoInTransaction &alsoWrite)
{
    const std::string path = TrimSpaces(idAkte(recordStoreRoot, entry.APatId));

    if (entry.AUserID.empty())
        entry.AUserID = "HL8";

    if (!PrepareDatabaseFile(path, reason))
        return 0;

    Database db;
    if (!OpenExisting(db, path, reason))
        return 0;
    return AddAkte(db, path, entry, patient, today, reason, alsoWrite);
}

int32_t AddAkte(Database &db, const std::string &path, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason, const AlsoInTransaction &alsoWrite)
{
    if (entry.AUserID.empty())
        entry.AUserID = "HL8";
    Recordset rs;
    if (!rs.open(db, PatientAkteTable, reason)) {
        if (reason)
            *reason = WithPath(*reason, path);
        return 0;
    }

    // A value that names the document or that the user chose is stored
    // whole, or no row is stored at all.
    FieldLimits limits;
    if (!LimitsOf(rs, path, limits, reason))
        return 0;
    if (const auto tooLong = FindTooLong(entry, limits)) {
        SetError(reason, *tooLong);
        return 0;
    }

    // Asking the suite may fail; the fields it would fill stay untouched.
    const auto ask = [](const std::function<std::string()> &call) -> std::optional<std::string> {
        try {
            return call();
        } catch (...) {
            return std::nullopt;
        }
    };
    const auto setText = [&rs](const char *field, const std::optional<std::string> &value) {
        if (value)
            rs.set(field, *value, nullptr);
    };

    // Every other assignment stands alone: a value the field refuses (a
    // patient number too long for it, say) leaves just that field empty and
    // the row is still stored.
    rs.set("Patientid", int64_t{entry.APatId}, nullptr);
    rs.set("Typ", int64_t{entry.DokTyp}, nullptr);
    rs.set("Titel", entry.ATitle, nullptr);
    rs.set("Matchcode", entry.Matchcode, nullptr);
    rs.set("GRUPPE", entry.Gruppe, nullptr);
    rs.set("File", entry.File, nullptr);
    rs.set("SUBGruppe", entry.TitelGruppe, nullptr);
    rs.set("INOUT", int64_t{entry.InOut}, nullptr);
    rs.set("quelle", entry.Source, nullptr);
    rs.set("Status", int64_t{entry.State}, nullptr);
    rs.set("Symbol", int64_t{entry.Symbol}, nullptr);
    rs.set("Sort", int64_t{entry.GroupIndex}, nullptr);
    rs.set("Note", entry.Note, nullptr);
    if (!entry.HASHValue.empty())
        rs.set("HashValue", entry.HASHValue, nullptr);
    if (patient) {
        setText("PatNrExt", ask([patient] { return patient->PatientNumber(); }));
        setText("PatNr", ask([patient] { return patient->PatientNumber(); }));
        setText("PatientFallNr", ask([patient, &entry] { return patient->CaseNumber(entry.APatId); }));
    }
    if (!entry.PropString.empty())
        rs.set("Propertys", entry.PropString, nullptr);
    if (entry.Satzid > 0)
        rs.set("Satzid", int64_t{entry.Satzid}, nullptr);
    rs.set("Erstelltvon", entry.AUserID, nullptr);
    if (today.ok()) {
        rs.set("Erstelltam", IsoDate(today), nullptr);
        rs.set("GeaendertAm", IsoDate(today), nullptr);
    }
    if (!entry.TableName.empty())
        rs.set("Tabelle", entry.TableName, nullptr);
    if (!entry.PrintInfo.empty())
        rs.set("Druck", entry.PrintInfo, nullptr);

    std::string why;
    const int64_t id = rs.update(&why, alsoWrite);
    if (id == 0) {
        SetError(reason, WithPath(why, path));
        return 0;
    }
    return static_cast<int32_t>(id);
}

} // namespace records
