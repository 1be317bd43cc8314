#include "records/RecordStore.h"

#include "records/Database.h"
#include "records/Recordset.h"
#include "records/Schema.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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

void SetError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string ErrnoText(const std::string &what, int err)
{
    return what + ": " + std::strerror(err);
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
        // O_EXCL: never take over a file of someone else; mode 0666 less the
        // umask, as any other new database file would get.
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            *tempPath = candidate;
            return true;
        }
        if (errno != EEXIST) {
            SetError(error, ErrnoText("cannot create a file beside " + path, errno));
            return false;
        }
    }
    SetError(error, "cannot find a free temporary name beside " + path);
    return false;
}

// Puts temp at path unless a file exists there; never replaces one.
bool LinkIntoPlace(const std::string &temp, const std::string &path, std::string *error)
{
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        SetError(error, path + " exists already and was left as it is");
        return false;
    }
    // Some file systems (network shares among them) lack renameat2; a hard
    // link is just as atomic and also fails when the name is taken.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        SetError(error, ErrnoText("cannot move the new database to " + path, errno));
        return false;
    }
    if (::link(temp.c_str(), path.c_str()) == 0)
        return true;
    SetError(error, errno == EEXIST ? path + " exists already and was left as it is"
                                    : ErrnoText("cannot move the new database to " + path, errno));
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
    if (db.open(path, Database::Mode::ExistingOnly, error))
        return true;
    SetError(error, "cannot open " + path + ": " + (error ? *error : std::string()));
    return false;
}

std::string IsoDate(std::chrono::year_month_day day)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::string TrimSpaces(const std::string &text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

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

int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason)
{
    return AddAkte(recordStoreRoot, entry, patient, today, reason, {});
}

int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason, const AlsoInTransaction &alsoWrite)
{
    std::error_code ec;
    const std::string path = TrimSpaces(idAkte(recordStoreRoot, entry.APatId));
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        CreatePatientAkteDatabase(path);

    if (entry.AUserID.empty())
        entry.AUserID = "HL8";

    Database db;
    if (!OpenExisting(db, path, reason))
        return 0;
    Recordset rs;
    if (!rs.open(db, PatientAkteTable, reason)) {
        SetError(reason, path + ": " + (reason ? *reason : std::string()));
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

    // Every assignment stands alone: a value the field refuses (a text too
    // long for it) leaves just that field empty and the row is still stored.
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
        SetError(reason, "the entry was not stored in " + path + ": " + why);
        return 0;
    }
    return static_cast<int32_t>(id);
}

} // namespace records
