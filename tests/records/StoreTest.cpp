// The record store interface, run against both backends: the SQLite files
// and a real PostgreSQL server (the throw-away cluster of the ctest fixture).
// Cases that only one backend has say so in their name.

#include "RecordsTestSupport.h"
#include "ServerCluster.h"
#include "fakes/TempDir.h"
#include "records/PgConnection.h"
#include "records/PgSchema.h"
#include "records/PgStore.h"
#include "records/Store.h"
#include "support/Sha256.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace {

using namespace std::chrono;

// Fixed so that the date read back from the store can be compared with the literal "2026-03-07".
constexpr year_month_day Today{year{2026}, month{3}, day{7}};
// The block number appears again below in 12.MDB, DATA/12, block_seq_12 and the direct function
// call, so a patient from another block would need all of these changed too.
constexpr int32_t Patient = 12345; // block 12

// Builds the checksum straight from a text, so no test needs a document on disk. Two calls with
// the same text agree in hash and size, which is what lets Find look for an entry stored earlier.
records::DocumentChecksum SumOf(const std::string &content)
{
    records::DocumentChecksum sum;
    support::Sha256 hash;
    hash.update(content.data(), content.size());
    sum.sha256 = hash.finishHex();
    sum.size = content.size();
    return sum;
}

// Leaving content out gives an entry without a checksum, while an empty text would still give one,
// with size 0. File and Source are derived from the title, so "Befund" is stored as Befund.pdf.
// Each call draws a new filing id.
records::NewEntry EntryFor(int32_t patient, const std::string &title, std::optional<std::string> content = {})
{
    records::NewEntry n;
    n.entry.APatId = patient;
    n.entry.Matchcode = "LAB01";
    n.entry.ATitle = title;
    n.entry.Source = "{APPPATH}/DATA/12/" + title + ".pdf";
    n.entry.File = title + ".pdf";
    n.entry.AUserID = "AA";
    if (content)
        n.checksum = SumOf(*content);
    n.filingId = records::NewFilingId();
    return n;
}

// What differs between the backends for a test: where the store is, and
// how a test looks behind the interface.
class Backend
{
public:
    virtual ~Backend() = default;
    virtual records::StoreSettings settings() const = 0;
    // The first column of the first row of a query, as text.
    virtual std::string sql(const std::string &query) = 0;
    // The two backends name their tables differently, so each supplies its own counting query. The
    // count comes back through sql() as text, which is why the tests compare with "1" and not with
    // a number.
    virtual std::string entriesQuery() const = 0;
    virtual std::string checksumsQuery() const = 0;
    // A rule of the database that refuses every checksum row.
    virtual void refuseChecksums() = 0;
};

class FilesBackend : public Backend
{
public:
    FilesBackend() { std::filesystem::create_directories(m_root); }
    // The connection string is empty here, and that selects the files. ServerBackend does the
    // opposite: it gives a connection string and a root folder that does not exist, so nothing can
    // be filed into a folder by mistake.
    records::StoreSettings settings() const override { return {m_root, "", "ws", "test"}; }
    std::string sql(const std::string &query) override
    {
        // Opens the file of block 12 directly, past the store, and so sees only entries of
        // patients in that block. A query without rows gives an empty text.
        const auto rows = recordstest::Query(m_root + "/12.MDB", query);
        return rows.empty() ? "" : rows.front();
    }
    std::string entriesQuery() const override { return "SELECT count(*) FROM PatientAkte"; }
    std::string checksumsQuery() const override { return "SELECT count(*) FROM PatientAkteChecksum"; }
    void refuseChecksums() override
    {
        // SQLite's RAISE(ABORT) undoes the statement and reports the given text as its error. The
        // trigger needs the checksum table to exist, so an entry must have been stored before this
        // is called.
        sql("CREATE TRIGGER no_sum BEFORE INSERT ON PatientAkteChecksum BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
    }

private:
    fakes::TempDir m_tmp;
    // Built from m_tmp, so it has to be declared after it; members are initialised in the order of
    // their declaration.
    std::string m_root = m_tmp.str() + "/AKTEN";
};

class ServerBackend : public Backend
{
public:
    records::StoreSettings settings() const override { return {"/nonexistent", m_db.conninfo(), "ws", "test"}; }
    std::string sql(const std::string &query) override { return m_db.sql(query); }
    std::string entriesQuery() const override { return "SELECT count(*) FROM patientakte"; }
    std::string checksumsQuery() const override { return "SELECT count(*) FROM patientakte_checksum"; }
    void refuseChecksums() override
    {
        // The function has to exist before the trigger can name it. The exception puts the whole
        // transaction into the failed state, so the entry written with the checksum cannot be
        // committed either.
        sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'gesperrt'; END$$");
        sql("CREATE TRIGGER no_sum BEFORE INSERT ON patientakte_checksum FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
    const recordstest::ServerDatabase &database() const { return m_db; }

private:
    recordstest::ServerDatabase m_db;
};

enum class Kind { Files, Server };

class StoreTest : public testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        // A new backend is made for each test, so the counts in the tests start from an empty
        // store.
        if (GetParam() == Kind::Files)
            backend = std::make_unique<FilesBackend>();
        else
            backend = std::make_unique<ServerBackend>();
        store = Open();
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests may
        // use store without checking it.
        ASSERT_TRUE(store);
    }

    // Reports a refusal with its reason but still returns the null pointer; SetUp is what turns
    // that into a stop.
    std::unique_ptr<records::RecordStore> Open()
    {
        std::string reason;
        auto s = records::OpenRecordStore(backend->settings(), &reason);
        EXPECT_TRUE(s) << reason;
        return s;
    }

    // For filings that are expected to succeed. A failure is reported here and the id is returned
    // all the same, so callers that depend on the entry check for an id above 0. Tests of refusals
    // call StoreEntry directly.
    int32_t Store(records::NewEntry e)
    {
        const auto stored = store->StoreEntry(e, nullptr, Today);
        EXPECT_EQ(stored.failure.reason, "");
        return stored.id;
    }

    // Searches only the entries of Patient. Finding nothing is a normal answer and not an error,
    // so the error text has to stay empty in both cases.
    std::optional<records::EarlierEntry> Find(const std::string &content)
    {
        std::string error;
        auto found = store->FindSameDocument(Patient, SumOf(content), [](const std::string &) { return ""; }, &error);
        EXPECT_EQ(error, "");
        return found;
    }

    std::unique_ptr<Backend> backend;
    // Declared after backend and so destroyed before it: the store closes while its files or its
    // database still exist.
    std::unique_ptr<records::RecordStore> store;
};

TEST_P(StoreTest, EntryAndChecksumAreStoredTogetherAndFoundAgain)
{
    const int32_t id = Store(EntryFor(Patient, "Befund", "Inhalt A"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(backend->sql(backend->entriesQuery()), "1");
    EXPECT_EQ(backend->sql(backend->checksumsQuery()), "1");
    const auto found = Find("Inhalt A");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->title, "Befund");
    EXPECT_EQ(found->date, "2026-03-07");
    EXPECT_FALSE(Find("Inhalt B"));
    std::string error;
    // Patient + 1 lies in the same block, so the same content is there to be found in the same
    // place and only the patient number rules it out.
    EXPECT_FALSE(store->FindSameDocument(Patient + 1, SumOf("Inhalt A"), [](const std::string &) { return ""; },
                                         &error))
        << "another patient's entry is no duplicate";
}

TEST_P(StoreTest, IdsRiseAndTheWithdrawnNewestIdIsNeverGivenAgain)
{
    const int32_t first = Store(EntryFor(Patient, "eins"));
    const int32_t second = Store(EntryFor(Patient, "zwei"));
    EXPECT_GT(second, first);
    // The newest entry is the critical one to withdraw. If ids were made as the highest one
    // present plus one, "drei" would be given the number of "zwei" again.
    const auto withdrawn = store->WithdrawEntry(Patient, second, {});
    // A failure object converts to true when something went wrong, so false here means that the
    // withdrawal succeeded.
    ASSERT_FALSE(withdrawn) << withdrawn.reason;
    const int32_t third = Store(EntryFor(Patient, "drei"));
    EXPECT_GT(third, second);
}

TEST_P(StoreTest, WithdrawalRemovesTheChecksumRowWithTheEntry)
{
    // This second entry with a checksum of its own makes the expected counts 1 and not 0, so a
    // withdrawal that cleared too much would show as well.
    const int32_t keep = Store(EntryFor(Patient, "bleibt", "anderer Inhalt"));
    const int32_t id = Store(EntryFor(Patient, "zurück", "Inhalt"));
    ASSERT_GT(id, 0);
    const auto withdrawn = store->WithdrawEntry(Patient, id, {});
    ASSERT_FALSE(withdrawn) << withdrawn.reason;
    EXPECT_EQ(backend->sql(backend->entriesQuery()), "1");
    EXPECT_EQ(backend->sql(backend->checksumsQuery()), "1") << "the withdrawn entry's checksum row stayed";
    EXPECT_FALSE(Find("Inhalt"));
    ASSERT_TRUE(Find("anderer Inhalt"));
    EXPECT_EQ(Find("anderer Inhalt")->id, keep);
}

TEST_P(StoreTest, WithdrawingAnotherPatientsEntryRemovesNothing)
{
    const int32_t id = Store(EntryFor(Patient, "fremd", "Inhalt"));
    // The id exists in this very block and only the patient is wrong. The refusal therefore shows
    // that the patient number is compared as well as the id.
    const auto withdrawn = store->WithdrawEntry(Patient + 1, id, {});
    EXPECT_EQ(withdrawn.kind, records::FailureKind::Refused);
    EXPECT_EQ(withdrawn.reason, "kein Eintrag mit dieser Nummer");
    EXPECT_EQ(backend->sql(backend->entriesQuery()), "1");
    EXPECT_EQ(backend->sql(backend->checksumsQuery()), "1");
}

TEST_P(StoreTest, AChecksumRowTheDatabaseRefusesIsNamedInGermanAndNothingIsStored)
{
    ASSERT_GT(Store(EntryFor(Patient, "vorher", "vorher")), 0); // the files make their table on the first entry
    backend->refuseChecksums();
    auto e = EntryFor(Patient, "abgewiesen", "Inhalt");
    const auto stored = store->StoreEntry(e, nullptr, Today);
    EXPECT_EQ(stored.id, 0);
    EXPECT_EQ(stored.failure.kind, records::FailureKind::Refused);
    EXPECT_NE(stored.failure.reason.find("Prüfsumme des Dokuments abgewiesen"), std::string::npos)
        << stored.failure.reason;
    // Neither the internal English wording nor the general sentence about a value that does not
    // fit may stand in for the specific message.
    EXPECT_EQ(stored.failure.reason.find("checksum was not stored"), std::string::npos) << stored.failure.reason;
    EXPECT_EQ(stored.failure.reason.find("ein Wert passt nicht"), std::string::npos) << stored.failure.reason;
    // The one entry is "vorher". A count of 2 would mean that the refused filing left its entry
    // behind without a checksum.
    EXPECT_EQ(backend->sql(backend->entriesQuery()), "1");
}

TEST_P(StoreTest, AValueTooLongForItsFieldIsRefusedByNameAndNothingIsStored)
{
    // EntryFor also builds File and Source from the title, which makes them 260 and 278 characters
    // long. The message must still name the title and its 256 characters.
    auto e = EntryFor(Patient, std::string(256, 'T'));
    e.entry.ATitle = std::string(256, 'T');
    const auto stored = store->StoreEntry(e, nullptr, Today);
    EXPECT_EQ(stored.id, 0);
    EXPECT_EQ(stored.failure.kind, records::FailureKind::Refused);
    EXPECT_NE(stored.failure.reason.find("der Titel ist 256 Zeichen lang"), std::string::npos)
        << stored.failure.reason;
    records::FieldLimits limits;
    std::string reason;
    // The limits are read from the store although nothing has been filed in it, and they have to
    // equal the built-in standard ones.
    ASSERT_TRUE(store->ReadFieldLimits(Patient, limits, &reason)) << reason;
    EXPECT_EQ(limits, records::StandardFieldLimits());
}

TEST_P(StoreTest, CheckWalksEveryEntryWithItsChecksumAndCanAddAMissingOne)
{
    const int32_t with = Store(EntryFor(Patient, "mit", "Inhalt"));
    const int32_t without = Store(EntryFor(Patient, "ohne"));
    std::vector<records::EntryOnRecord> seen;
    std::string error;
    // The first callback collects the entries and returns true so that the walk goes on to the
    // second one. The other callback receives problems, and a single call to it fails the test.
    ASSERT_TRUE(store->WalkEntries(
        [&](const records::EntryOnRecord &e) {
            seen.push_back(e);
            return true;
        },
        [](int32_t, const std::string &why) { ADD_FAILURE() << why; }, &error))
        << error;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, with);
    EXPECT_EQ(seen[0].block, 12);
    EXPECT_EQ(seen[0].patientId, Patient);
    ASSERT_TRUE(seen[0].checksum);
    EXPECT_EQ(seen[0].checksum->sha256, SumOf("Inhalt").sha256);
    EXPECT_EQ(seen[1].id, without);
    // An entry without a checksum is still visited, with an empty optional, which is how a caller
    // finds the ones to complete.
    EXPECT_FALSE(seen[1].checksum);
    EXPECT_EQ(seen[1].quelle, "{APPPATH}/DATA/12/ohne.pdf");

    EXPECT_TRUE(store->AddMissingChecksum(Patient, without, SumOf("nachgetragen"), &error)) << error;
    // The second attempt has to fail because the row now exists: a checksum on record is not
    // replaced. The count of 2 below is the one filed with "mit" and the one added for "ohne".
    EXPECT_FALSE(store->AddMissingChecksum(Patient, without, SumOf("zweimal"), &error));
    EXPECT_EQ(backend->sql(backend->checksumsQuery()), "2");
}

TEST_P(StoreTest, EightWritersAtOnceEachGetTheirOwnIds)
{
    constexpr int Writers = 8, Each = 25;
    // Every child opens a store of its own, because a database connection must not be shared
    // between processes. The exit codes tell the failures apart: 10 means the store did not open,
    // 11 that a filing was refused, with its reason on stderr.
    const auto codes = recordstest::RunChildrenTogether(Writers, [&](int index) {
        std::string reason;
        auto own = records::OpenRecordStore(backend->settings(), &reason);
        if (!own)
            return 10;
        for (int i = 0; i < Each; ++i) {
            auto e = EntryFor(Patient, "w" + std::to_string(index) + "-" + std::to_string(i),
                              "Inhalt " + std::to_string(index) + "-" + std::to_string(i));
            const auto stored = own->StoreEntry(e, nullptr, Today);
            if (stored.id <= 0) {
                std::fprintf(stderr, "%s\n", stored.failure.reason.c_str());
                return 11;
            }
        }
        return 0;
    });
    for (int code : codes)
        EXPECT_EQ(code, 0);
    // 8 writers with 25 entries each make 200 rows. Fewer would mean a lost filing, more a doubled
    // one.
    EXPECT_EQ(backend->sql(backend->entriesQuery()), std::to_string(Writers * Each));
    EXPECT_EQ(backend->sql(backend->checksumsQuery()), std::to_string(Writers * Each));
}

// Runs each TEST_P once per backend. The generator puts Files or Server at the end of the test
// name in place of a bare index, so a failure shows which backend it came from.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Values(Kind::Files, Kind::Server),
                         [](const testing::TestParamInfo<Kind> &info) {
                             return info.param == Kind::Files ? "Files" : "Server";
                         });

// ---- Cases only the server has ----

records::StoreSettings ServerSettings(const std::string &conninfo)
{
    return {"/nonexistent", conninfo, "ws", "test"};
}

// A refusal is reported without ending the test and gives a null pointer, so callers assert on the
// result before using it.
std::unique_ptr<records::RecordStore> OpenServer(const std::string &conninfo)
{
    std::string reason;
    auto store = records::OpenRecordStore(ServerSettings(conninfo), &reason);
    EXPECT_TRUE(store) << reason;
    return store;
}

// The counterpart of OpenServer: a store that opens is the failure here, and the reason is
// returned for the caller to search.
std::string RefusalOf(const std::string &conninfo)
{
    std::string reason;
    auto store = records::OpenRecordStore(ServerSettings(conninfo), &reason);
    EXPECT_FALSE(store) << "opened " << conninfo;
    return reason;
}

TEST(ServerStore, ServerOnly_FaultsOfTheConnectionAreRefusedInGerman)
{
    const std::string dir = recordstest::ClusterSocketDir();
    ASSERT_FALSE(dir.empty());
    struct Case
    {
        std::string conninfo;
        std::string says;
    };
    // The third case carries a wrong password, yet the expected sentence is about the setting
    // holding one at all and not about a failed sign-in.
    const Case cases[] = {
        {"host=" + dir + " port=5432 user=postgres dbname=postgres keinwort", "keine gültige Verbindungsangabe"},
        {"host=/nonexistent-folder user=postgres dbname=postgres", "läuft nicht oder nimmt an dieser Adresse"},
        {"host=" + dir + " user=pellidor_kennwort password=falsch dbname=postgres", "enthält ein Kennwort"},
        {"host=" + dir + " user=postgres dbname=gibt_es_nicht", "gibt es die Datenbank gibt_es_nicht nicht"},
    };
    for (const Case &c : cases) {
        const std::string reason = RefusalOf(c.conninfo);
        EXPECT_NE(reason.find(c.says), std::string::npos) << c.conninfo << " -> " << reason;
    }
}

TEST(ServerStore, ServerOnly_AServerWithoutOrWithANewerSchemaIsRefusedAndNotChanged)
{
    // The argument false leaves the schema out. The database exists and can be reached, but it has
    // no tables.
    recordstest::ServerDatabase bare(false);
    EXPECT_NE(RefusalOf(bare.conninfo()).find("pellidor-admin db init"), std::string::npos);
    EXPECT_EQ(bare.sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0")
        << "the program made tables itself";

    recordstest::ServerDatabase newer;
    newer.sql("UPDATE pellidor_schema SET version = 99");
    EXPECT_NE(RefusalOf(newer.conninfo()).find("Version 99) ist neuer"), std::string::npos);
    std::string message;
    // An upgrade must not turn a newer schema back into an older one. It refuses, and the version
    // read afterwards is still 99.
    EXPECT_FALSE(records::UpgradeServerSchema(newer.conninfo(), &message));
    EXPECT_NE(message.find("ist neuer als dieses Programm"), std::string::npos) << message;
    EXPECT_EQ(newer.sql("SELECT version FROM pellidor_schema"), "99");
}

TEST(ServerStore, ServerOnly_InitTwiceChangesNothingAndUpgradeNeedsAnInitFirst)
{
    recordstest::ServerDatabase db;
    std::string message;
    // The database is set up with its schema when it is created, so this call is already the
    // second init. It counts as a success and reports that there was nothing to do.
    EXPECT_TRUE(records::InitServerSchema(db.conninfo(), &message)) << message;
    EXPECT_NE(message.find("schon auf dem Stand"), std::string::npos) << message;
    recordstest::ServerDatabase bare(false);
    EXPECT_FALSE(records::UpgradeServerSchema(bare.conninfo(), &message));
    EXPECT_NE(message.find("db init"), std::string::npos) << message;
}

// A login role holding only the filing role of its practice's database.
class FilingLogin
{
public:
    // Only a reference to the database is kept, so the database must be declared before the login,
    // as the tests here do. Building the role's name from the database's name keeps it distinct
    // within the cluster, which all databases share.
    explicit FilingLogin(const recordstest::ServerDatabase &db)
        : m_db(db), m_name("anna_" + db.name())
    {
        db.sql("CREATE ROLE " + m_name + " LOGIN IN ROLE " + records::FilingRoleOf(db.name()));
    }
    const std::string &name() const { return m_name; }
    // When a keyword appears twice, libpq takes the last one, so the appended user holds even if
    // the setting already names one.
    std::string conninfo() const { return m_db.conninfo() + " user=" + m_name; }
    // Straight through libpq as that role, as psql would: what the programs never do.
    std::string sql(const std::string &statement) const
    {
        // A statement the server refuses gives its error text as the answer. That is why the tests
        // can search the result for "permission denied".
        return recordstest::ServerDatabase::Run(conninfo(), statement);
    }

private:
    const recordstest::ServerDatabase &m_db;
    std::string m_name;
};

TEST(ServerStore, ServerOnly_TheFilingRoleFilesWithdrawsAndRecordsOnlyThroughTracedFunctions)
{
    recordstest::ServerDatabase db;
    FilingLogin anna(db);
    std::string reason;
    auto store = records::OpenRecordStore(ServerSettings(anna.conninfo()), &reason);
    ASSERT_TRUE(store) << reason;
    auto e = EntryFor(Patient, "als Rolle", "Inhalt");
    e.audit.workstation = "ws1";
    e.audit.login = "bernd";
    e.audit.document = "/scan/x.pdf";
    const auto stored = store->StoreEntry(e, nullptr, Today);
    ASSERT_GT(stored.id, 0) << stored.failure.reason;
    // The entry's own audit row came with it, the session's role as its login.
    EXPECT_EQ(db.sql("SELECT outcome || ' ' || entry || ' ' || stored || ' ' || login || ' ' || claimed_login || ' ' "
                     "|| workstation || ' ' || document || ' ' || (filing_id = '" + e.filingId + "') FROM audit"),
              "filed " + std::to_string(stored.id) + " als Rolle.pdf " + anna.name() + " bernd ws1 /scan/x.pdf true");
    records::AuditRow who;
    who.workstation = "ws1";
    who.login = "AA";
    who.document = "/scan/x.pdf";
    const auto withdrawn = store->WithdrawEntry(Patient, stored.id, who);
    ASSERT_FALSE(withdrawn) << withdrawn.reason;
    // The withdrawal's own audit row names the entry, its copy and its login.
    EXPECT_EQ(db.sql("SELECT outcome || ' ' || entry || ' ' || stored || ' ' || login || ' ' || claimed_login || ' ' "
                     "|| workstation || ' ' || (filing_id = '" + e.filingId + "') FROM audit WHERE outcome = 'withdrawn'"),
              "withdrawn " + std::to_string(stored.id) + " als Rolle.pdf " + anna.name() + " AA ws1 true");

    // An audit row written through the interface carries the session's role,
    // whatever login the program claims.
    records::AuditRow row{system_clock::now(), "ws", "bernd", Patient, "filed", "/x.pdf", 1, "x.pdf", "", "", ""};
    ASSERT_TRUE(store->AppendAudit(row, &reason)) << reason;
    EXPECT_EQ(db.sql("SELECT login || ' ' || claimed_login FROM audit WHERE outcome = 'filed' AND entry = 1 AND "
                     "filing_id IS NULL"),
              anna.name() + " bernd");

    const int32_t kept = store->StoreEntry(e = EntryFor(Patient, "bleibt", "Inhalt B"), nullptr, Today).id;
    ASSERT_GT(kept, 0);
    const std::string seq = "block_seq_12";
    struct Case
    {
        std::string statement;
    };
    const Case refused[] = {
        {"DELETE FROM patientakte"},
        {"DELETE FROM patientakte_checksum"},
        {"UPDATE patientakte SET titel = 'x'"},
        {"INSERT INTO patientakte (block, id, patientid) VALUES (12, 99999, 12345)"},
        {"INSERT INTO audit (time, workstation, login, patient, outcome, document, entry, stored, sha256, reason) "
         "VALUES (now(), 'ws', 'bernd', 1, 'filed', '', 0, '', '', '')"},
        {"UPDATE audit SET login = 'bernd'"},
        {"DELETE FROM audit"},
        {"SELECT setval('" + seq + "', 2147483647)"},
        {"SELECT nextval('" + seq + "')"},
        {"ALTER SEQUENCE " + seq + " MAXVALUE 3"},
        {"DROP SEQUENCE " + seq},
        {"INSERT INTO events (created) VALUES (now())"},
        {"CREATE TABLE eigene (x int)"},
        {"CREATE FUNCTION pellidor_ablegen() RETURNS int LANGUAGE sql AS 'SELECT 1'"},
    };
    for (const Case &c : refused) {
        const std::string answer = anna.sql(c.statement);
        EXPECT_TRUE(answer.find("permission denied") != std::string::npos
                    || answer.find("must be owner") != std::string::npos)
            << c.statement << " -> " << answer;
    }
    // Removing an entry straight through the function leaves its audit row.
    EXPECT_EQ(anna.sql("SELECT pellidor_zuruecknehmen(gen_random_uuid(), 12, " + std::to_string(kept)
                       + ", 12345, 'psql', 'bernd', '')"),
              "1");
    EXPECT_EQ(db.sql("SELECT count(*) FROM patientakte"), "0");
    EXPECT_EQ(db.sql("SELECT login FROM audit WHERE outcome = 'withdrawn' AND entry = " + std::to_string(kept)),
              anna.name());
    // The block's numbers go on rising, untouched by any of it.
    const auto after = store->StoreEntry(e = EntryFor(Patient, "danach"), nullptr, Today);
    EXPECT_GT(after.id, kept) << after.failure.reason;
    // Three entries with their rows, two withdrawals, the row of the interface.
    EXPECT_EQ(db.sql("SELECT count(*) FROM audit"), "6");
    EXPECT_EQ(db.sql("SELECT count(*) FROM audit WHERE outcome = 'filed' AND login = '" + anna.name() + "'"), "4");
}

TEST(ServerStore, ServerOnly_AFilingRoleReachesNoOtherPracticesDatabase)
{
    // Both databases lie in the same cluster and roles are shared across it, so anna exists for
    // praxisB too. Only the missing right to connect keeps her out.
    recordstest::ServerDatabase praxisA, praxisB;
    FilingLogin anna(praxisA);
    // Shows that the login itself works, so the refusal that follows is due to the other database
    // and not to the role.
    EXPECT_EQ(anna.sql("SELECT 1"), "1");
    const std::string intoB = recordstest::ServerDatabase::Run(praxisB.conninfo() + " user=" + anna.name(), "SELECT 1");
    EXPECT_NE(intoB.find("permission denied for database"), std::string::npos) << intoB;
    std::string reason;
    EXPECT_FALSE(records::OpenRecordStore(ServerSettings(praxisB.conninfo() + " user=" + anna.name()), &reason));
    // Nor may any role without the grant connect (CONNECT is no longer PUBLIC's).
    praxisA.sql("CREATE ROLE fremd_" + praxisA.name() + " LOGIN");
    const std::string stranger =
        recordstest::ServerDatabase::Run(praxisA.conninfo() + " user=fremd_" + praxisA.name(), "SELECT 1");
    EXPECT_NE(stranger.find("permission denied for database"), std::string::npos) << stranger;
}

// One workstation holds its entry's transaction open (here: its copy is
// being named; in practice: its COMMIT was lost and its session lingers).
// Another files into the same block meanwhile and gets its own ID at once.
TEST(ServerStore, ServerOnly_AnOpenFilingNeverHoldsUpAnotherInTheSameBlock)
{
    recordstest::ServerDatabase db;
    auto first = OpenServer(db.conninfo()), second = OpenServer(db.conninfo());
    ASSERT_TRUE(first && second);
    auto held = EntryFor(Patient, "offen", "A");
    records::StoredEntry other;
    steady_clock::duration took{};
    // The hook runs inside the first store's StoreEntry, on the same thread and before its commit.
    // If the second filing needed a lock of the first it could not get it by waiting, because the
    // first cannot commit until the hook returns. Only a timeout would end that, and the limit on
    // took would show it.
    held.beforeCommit = [&](std::string *) {
        auto e = EntryFor(Patient + 1, "daneben", "B");
        const auto started = steady_clock::now();
        other = second->StoreEntry(e, nullptr, Today);
        took = steady_clock::now() - started;
        return true;
    };
    const auto stored = first->StoreEntry(held, nullptr, Today);
    ASSERT_GT(stored.id, 0) << stored.failure.reason;
    EXPECT_GT(other.id, 0) << other.failure.reason;
    // Both entries are in the same block, one of them not yet committed when the other drew its
    // number, and still the numbers differ.
    EXPECT_NE(other.id, stored.id);
    EXPECT_LT(took, seconds(3)) << "the second filing waited for the first";
}

// The sweep of leftovers and a filing whose entry names the copy: while the
// entry is uncommitted the sweep keeps the copy; once committed it is
// named; a name no entry holds is removed.
TEST(ServerStore, ServerOnly_TheSweepRemovesACopyOnlyUnderTheLockOfTheEntrysTransaction)
{
    recordstest::ServerDatabase db;
    auto filing = OpenServer(db.conninfo()), sweep = OpenServer(db.conninfo());
    ASSERT_TRUE(filing && sweep);
    std::string reason;
    int removed = 0;
    const auto remove = [&removed] { ++removed; };
    auto e = EntryFor(Patient, "Befund", "Inhalt");
    // Starts as false and not empty, so an empty value after the filing proves that the hook ran
    // and that the sweep itself gave no decision.
    std::optional<bool> whileOpen = false;
    e.beforeCommit = [&](std::string *) {
        std::string why;
        // There are three answers: empty if it cannot be decided now, true if an entry names the
        // copy, false if none does. In this test remove is called only for the last of them. The
        // call comes from a second connection because the first one is in the middle of its
        // transaction.
        whileOpen = sweep->RemoveUnnamedCopy(Patient, "Befund.pdf", remove, &why);
        return true;
    };
    ASSERT_GT(filing->StoreEntry(e, nullptr, Today).id, 0);
    EXPECT_EQ(whileOpen, std::nullopt) << "the sweep decided while the entry was being committed";
    EXPECT_EQ(removed, 0);
    // The same name as inside the hook. The entry is committed now, so the answer changes from
    // undecided to named, and the counter stays at 0.
    EXPECT_EQ(sweep->RemoveUnnamedCopy(Patient, "Befund.pdf", remove, &reason), std::optional<bool>(true));
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(sweep->RemoveUnnamedCopy(Patient, "niemand.pdf", remove, &reason), std::optional<bool>(false));
    EXPECT_EQ(removed, 1);
}

// A statement with a ';' in it (say in a value or a comment) is never split
// into several behind the caller's back: only script runs several.
TEST(ServerStore, ServerOnly_ExecRunsOneStatementAndOnlyScriptRunsSeveral)
{
    recordstest::ServerDatabase db;
    auto store = OpenServer(db.conninfo());
    ASSERT_TRUE(store);
    // This is the store's own connection and not a new one, so the reference is valid only as long
    // as store lives.
    records::pg::Connection &c = *records::ConnectionOf(*store);
    records::pg::Failure f;
    EXPECT_FALSE(c.exec("SELECT 1; DELETE FROM patientakte", {}, f));
    // 42601 is PostgreSQL's code for a syntax error: the server turns down the whole text before
    // running any of it, so the DELETE does not happen either.
    EXPECT_EQ(f.sqlState, "42601") << f.reason;
    const auto text = c.exec("SELECT 'a;b'", {}, f);
    ASSERT_TRUE(text) << f.reason;
    EXPECT_EQ(text->text(0, 0), "a;b");
    // A temporary table belongs to its session, so the count below has to go through the same
    // connection. It reads 2 because both INSERTs ran.
    EXPECT_TRUE(c.script("CREATE TEMP TABLE x (i int); INSERT INTO x VALUES (1); INSERT INTO x VALUES (2)", f))
        << f.reason;
    EXPECT_EQ(c.exec("SELECT count(*) FROM x", {}, f)->text(0, 0), "2");
}

TEST(ServerStore, ServerOnly_ASilentServerGivesAGermanMessageAndNoHang)
{
    recordstest::ServerDatabase db;
    std::string reason;
    auto store = records::OpenRecordStore(ServerSettings(db.conninfo()), &reason);
    ASSERT_TRUE(store) << reason;
    // Stops this session's server process, as a frozen server or a cut
    // network would: the socket stays open and nothing answers.
    const std::string pid = records::ServerPidOf(*store);
    ASSERT_FALSE(pid.empty());
    // The signal goes to a process on this machine, so the cluster has to run locally under a user
    // whom the test may signal.
    ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
    auto e = EntryFor(Patient, "still", "Inhalt");
    const auto started = steady_clock::now();
    const auto stored = store->StoreEntry(e, nullptr, Today);
    // Measured before the process is woken. It is woken ahead of the checks so that it does not
    // stay stopped, whichever way they turn out.
    const auto took = steady_clock::now() - started;
    ::kill(std::stoi(pid), SIGCONT);
    EXPECT_EQ(stored.id, 0);
    EXPECT_NE(stored.failure.reason.find("antwortet nicht"), std::string::npos) << stored.failure.reason;
    EXPECT_LT(took, seconds(20)) << "the filing hung on the server";
}

TEST(ServerStore, ServerOnly_EventsGoToTheServerAndTheNamedViewShowsThem)
{
    recordstest::ServerDatabase db;
    std::string reason;
    auto store = records::OpenRecordStore(ServerSettings(db.conninfo()), &reason);
    ASSERT_TRUE(store) << reason;
    // Asserted first, because StoreEvent below relies on the store being one that keeps events
    // itself.
    ASSERT_TRUE(store->KeepsEventsAndAudit());
    std::vector<records::EventValue> values;
    // An event is 37 values matched by position, and each must have the type of its column.
    // Position 3 is the patient and 12 the title; 1, 2, 6, 7, 16, 30, 36 and 37 are numbers and
    // get 0, and the rest are empty texts.
    for (int i = 1; i <= 37; ++i)
        values.push_back(i == 3 ? records::EventValue{int64_t{Patient}}
                                : (i == 12 ? records::EventValue{std::string("Befund")}
                                           : (i <= 2 || i == 6 || i == 7 || i == 16 || i == 30 || i >= 36
                                                  ? records::EventValue{int64_t{0}}
                                                  : records::EventValue{std::string()})));
    records::StoreFailure failure;
    EXPECT_GT(store->StoreEvent(values, system_clock::now(), &failure), 0) << failure.reason;
    // The view's column names contain capitals, so they must be quoted; PostgreSQL turns unquoted
    // names into lower case.
    EXPECT_EQ(db.sql("SELECT \"PatientID\" || ' ' || \"Titel\" FROM events_named"), "12345 Befund");
    // A boolean selected on its own comes back as "t", unlike the "true" it gives when joined to a
    // text.
    EXPECT_EQ(db.sql("SELECT \"Leer15\" IS NOT NULL FROM events_named"), "t") << "an empty text stays empty text";
}

} // namespace
