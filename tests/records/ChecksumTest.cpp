/*
 * Files entries with and without a document checksum and then looks for an earlier entry holding
 * the same document. The checksum row is written by a hook that AddAkte calls inside its own
 * transaction, so entry and checksum are kept or lost together. The lookup matches by stored
 * checksum or, for entries that have none, by reading the document itself. Most tests go through
 * the fixture's File and Find, which share one temporary folder.
 */
#include "RecordsTestSupport.h"
#include "fakes/TempDir.h"
#include "records/Checksums.h"
#include "records/Database.h"
#include "records/RecordStore.h"
#include "support/Sha256.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

using recordstest::Count;
using recordstest::Query;
using recordstest::RunInChild;
using namespace std::chrono;

// A fixed day keeps the stored date predictable: the lookup test expects it back as 2026-03-07.
constexpr year_month_day Today{year{2026}, month{3}, day{7}};

// Builds the checksum from memory, so a test can search for a document without a file of that
// content existing. The size counts bytes.
records::DocumentChecksum SumOf(const std::string &content)
{
    records::DocumentChecksum sum;
    support::Sha256 hash;
    hash.update(content.data(), content.size());
    sum.sha256 = hash.finishHex();
    sum.size = content.size();
    return sum;
}

// The source stays relative, as Find's resolver expects, and the file name is its last part:
// DATA/12/a.pdf gives a.pdf.
records::AkteEntry EntryFor(int32_t patient, const std::string &title, const std::string &source)
{
    records::AkteEntry e;
    e.APatId = patient;
    e.Matchcode = "LAB01";
    e.ATitle = title;
    e.Source = source;
    e.File = std::filesystem::path(source).filename().string();
    e.AUserID = "AA";
    return e;
}

class ChecksumTest : public testing::Test
{
protected:
    fakes::TempDir tmp;
    // Members are initialised in declaration order, so tmp must stay above root, and root above
    // db.
    std::string root = tmp.str() + "/AKTEN";
    // Patient 12345 gives 12.345, rounded to block 12, so the entries of that patient land in this
    // file.
    std::string db = root + "/12.MDB";

    void SetUp() override { std::filesystem::create_directories(root); }

    // Returns the new ID, or 0 when nothing was stored. A null sum files the entry without a
    // checksum row, which is how the tests produce older entries.
    int32_t File(int32_t patient, const std::string &title, const std::string &source,
                 const records::DocumentChecksum *sum)
    {
        records::AkteEntry e = EntryFor(patient, title, source);
        if (!sum)
            return records::AddAkte(root, e, nullptr, Today, nullptr);
        // The hook receives the connection that holds the open transaction together with the new
        // ID, so the checksum row can carry the same ID and is committed with the entry.
        return records::AddAkte(root, e, nullptr, Today, nullptr,
                                [sum](records::Database &d, int64_t id, std::string *error) {
                                    return records::RecordChecksum(d, id, *sum, error);
                                });
    }

    // The resolver turns a stored relative source into a path below the temporary folder. The
    // error must stay empty even when nothing is found; otherwise a failed lookup would pass for a
    // document that is not there.
    std::optional<records::EarlierEntry> Find(int32_t patient, const records::DocumentChecksum &sum)
    {
        std::string error;
        auto found = records::FindSameDocument(
            root, patient, sum, [this](const std::string &q) { return tmp.str() + "/" + q; }, &error);
        EXPECT_EQ(error, "");
        return found;
    }
};

TEST(Sha256, KnownDigests)
{
    support::Sha256 hash;
    EXPECT_EQ(hash.finishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The same object is used again after finishHex, so finishing has to reset it. Feeding "ab"
    // and then "c" must give the digest of "abc", wherever the input is split.
    hash.update("ab", 2);
    hash.update("c", 1);
    EXPECT_EQ(hash.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ChecksumTest, EntryAndChecksumAreStoredTogetherUnderOneId)
{
    const auto sum = SumOf("Befund");
    const int32_t id = File(12345, "Blutbild", "DATA/12/a.pdf", &sum);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Query(db, "SELECT ENTRYID || ' ' || PATIENTID || ' ' || SIZE || ' ' || SHA256 || ' ' || ALGORITHM "
                        "FROM PatientAkteChecksum"),
              std::vector<std::string>{std::to_string(id) + " 12345 6 " + sum.sha256 + " SHA-256"});
    // The indexes that keep the lookup fast at any number of entries.
    EXPECT_EQ(Query(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'PatientAkteChecksum' "
                        "ORDER BY name"),
              (std::vector<std::string>{"PatientAkteChecksum_PATIENTID", "PatientAkteChecksum_SHA256"}));
}

// SIGKILL cannot be caught, so the child runs no rollback and no destructor. Whatever it left on
// disk has to be undone when the parent next opens the file; the entry filed beforehand must
// survive that.
TEST_F(ChecksumTest, KillBetweenTheRowsAndTheCommitLeavesNeither)
{
    const auto sum = SumOf("Befund");
    ASSERT_GT(File(12345, "vorher", "DATA/12/old.pdf", &sum), 0);
    const int code = RunInChild([&] {
        records::AkteEntry e = EntryFor(12345, "getötet", "DATA/12/b.pdf");
        records::AddAkte(root, e, nullptr, Today, nullptr, [&sum](records::Database &d, int64_t id, std::string *error) {
            if (!records::RecordChecksum(d, id, sum, error))
                return false;
            std::raise(SIGKILL); // both rows written, not yet committed
            return true;
        });
        return 0;
    });
    EXPECT_EQ(code, -1) << "the child was meant to die";
    EXPECT_EQ(Count(db), 1);
    EXPECT_EQ(Query(db, "SELECT Titel FROM PatientAkte"), std::vector<std::string>{"vorher"});
    EXPECT_EQ(Query(db, "SELECT count(*) FROM PatientAkteChecksum"), std::vector<std::string>{"1"});
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(ChecksumTest, AFailingChecksumRowTakesTheEntryWithIt)
{
    const int32_t id = records::AddAkte(
        root, *std::make_unique<records::AkteEntry>(EntryFor(12345, "x", "DATA/12/x.pdf")), nullptr, Today, nullptr,
        [](records::Database &, int64_t, std::string *error) {
            *error = "refused";
            return false;
        });
    EXPECT_EQ(id, 0);
    // Count opens existing files only and throws otherwise, so a result of 0 also shows that the
    // database and its entry table are there.
    EXPECT_EQ(Count(db), 0);
}

TEST_F(ChecksumTest, AnOlderDatabaseGetsTheTableOnItsFirstWrite)
{
    ASSERT_GT(File(12345, "alt", "DATA/12/old.pdf", nullptr), 0); // as an older version wrote it
    EXPECT_EQ(Query(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'PatientAkteChecksum'"),
              std::vector<std::string>{"0"});
    const auto sum = SumOf("neu");
    const int32_t id = File(12345, "neu", "DATA/12/new.pdf", &sum);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Query(db, "SELECT ENTRYID FROM PatientAkteChecksum"), std::vector<std::string>{std::to_string(id)});
}

// Patients 12345 and 12346 share 12.MDB, so the lookup has to filter by patient and not rely on
// the file. Patient 99999 rounds to block 100, whose file does not exist; that counts as not
// found, without an error.
TEST_F(ChecksumTest, SameChecksumIsFoundForTheSamePatientOnly)
{
    const auto sum = SumOf("Befund");
    const int32_t id = File(12345, "Blutbild", "DATA/12/a.pdf", &sum);
    auto found = Find(12345, sum);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->title, "Blutbild");
    EXPECT_EQ(found->date, "2026-03-07");
    EXPECT_FALSE(found->byContent);
    EXPECT_FALSE(Find(12346, sum)) << "another patient of the same block";
    EXPECT_FALSE(Find(12345, SumOf("Befund2")));
    EXPECT_FALSE(Find(99999, sum)) << "no database for that block";
}

TEST_F(ChecksumTest, OlderEntriesWithoutChecksumAreFoundByContent)
{
    tmp.write("DATA/12/same.pdf", "Befund");
    // Both contents are 6 bytes long, so only a comparison of the content can tell them apart.
    tmp.write("DATA/12/other.pdf", "Brief!"); // same size, other content
    File(12345, "anders", "DATA/12/other.pdf", nullptr);
    EXPECT_FALSE(Find(12345, SumOf("Befund"))) << "same size is not enough";
    const int32_t id = File(12345, "gleich", "DATA/12/same.pdf", nullptr);
    // This source is never written to disk. The search has to pass over it without reporting an
    // error, which Find checks.
    File(12345, "fehlt", "DATA/12/missing.pdf", nullptr);
    // A newer entry with a checksum does not hide older ones without.
    const auto other = SumOf("ganz anders");
    File(12345, "neu", "DATA/12/new.pdf", &other);
    auto found = Find(12345, SumOf("Befund"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->title, "gleich");
    EXPECT_TRUE(found->byContent);
}

} // namespace
