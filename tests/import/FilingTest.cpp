/*
 * Runs import::AddFiles against a real data root in a temporary folder and checks what it leaves
 * behind: the stored copy, the PatientAkte row, the messages, and the source file. A test changes
 * fixture fields or INI files first, calls AddFiles, then reads the results back through Names()
 * and rows(). Disk errors are injected through the fixture's file operations, while user answers
 * and permissions are set on the fakes. The clock is fixed, so storedName() can predict the name
 * of the copy. The parameterised suites derive from the same fixture, so their cases start from
 * the same state as the plain tests.
 */
#include "ImportFixture.h"

#include "import/DocumentCopy.h"
#include "import/Filing.h"
#include "records/Database.h"

#include <fstream>
#include <sys/stat.h>

namespace importtest {
namespace {

using support::MsgAnswer;
using support::MsgButtons;
using support::MsgIcon;

using Filing = ImportFixture;

TEST_F(Filing, StoresCopyAndEntryUnderDataRoot)
{
    import::AddFiles(ctx, source);

    // The name is the unpadded time stamp followed by the source's own name: 2026, 3, 7, 12, 5, 4
    // and 12 give 202637125412_Befund.pdf.
    const std::string stored = folder() + "/" + storedName();
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + storedName()), "%PDF-1.4 Befund\n");
    // Names() lists dot files too, so a leftover temporary would show up here as a second name.
    EXPECT_EQ(Names(folder()), std::vector<std::string>{storedName()}) << "no temporary left behind";
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    Row &row = r[0];
    // Compared as a number, so the test accepts the ID read back as 12345 or as 12345.0.
    EXPECT_EQ(std::stod(*row["PatientID"]), 12345);
    // The label holds "lab01"; the row is expected to carry the code in upper case.
    EXPECT_EQ(row["MATCHCODE"], "LAB01");
    EXPECT_EQ(row["Gruppe"], "Befunde");
    EXPECT_EQ(row["SUBGruppe"], "Labor");
    EXPECT_EQ(std::stod(*row["Typ"]), 300);
    EXPECT_EQ(row["Symbol"], "14");
    EXPECT_EQ(row["FILE"], storedName());
    EXPECT_EQ(row["Titel"], "Blutbild");
    // A path below the data root is stored with the placeholder in place of the root, unlike a
    // store elsewhere, which keeps its full path.
    EXPECT_EQ(row["Quelle"], "{APPPATH}/DATA/12/" + storedName());
    EXPECT_EQ(row["ErstelltVon"], "AA");
    EXPECT_EQ(row["Status"], "7");
    EXPECT_EQ(row["Sort"], "99");
    EXPECT_EQ(row["Note"], "nüchtern");
    EXPECT_EQ(row["Propertys"], "1");
    EXPECT_EQ(row["INOUT"], "0");
    // Looking up a Row gives nullopt both for an SQL NULL and for a column name the table does not
    // have.
    EXPECT_EQ(row["SatzID"], std::nullopt);
    EXPECT_EQ(row["HASHVALUE"], std::nullopt);
    EXPECT_EQ(row["Tabelle"], std::nullopt);
    EXPECT_EQ(row["Druck"], std::nullopt);
    EXPECT_EQ(row["PatNr"], "P-1500");
    EXPECT_EQ(row["PatientFallNr"], "F-77");
    EXPECT_EQ(session.workflow.prepares, 1);
    EXPECT_TRUE(session.workflow.events.empty());
    // The busy pointer is set once and put back once; a failed copy must produce the same pair.
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"busy", "default"}));
    EXPECT_EQ(progress.begun, 1);
    EXPECT_EQ(progress.ended, 1);
    // The question was asked and answered No by default: the source stays.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Die von Ihnen angegebende Datei " + source
                                          + " wurde erfolgreich in die Akte integriert! Möchten Sie die Quelle jetzt entfernen?!");
    EXPECT_EQ(messages.shown[0].icon, MsgIcon::Question);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(fs::exists(stored));
}

TEST_F(Filing, TitleIsFiledWithItsSpaces)
{
    // Leading and trailing blanks must survive into the row, so the title may not be trimmed on
    // the way.
    CTITEL.text = "  Blutbild ";
    import::AddFiles(ctx, source);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["Titel"], "  Blutbild ");
}

TEST_F(Filing, StoreOutsideDataRootKeepsFullPathAsSource)
{
    // This folder sits beside Daten, not below it, so the data root is not a prefix of the stored
    // path and no placeholder can stand in for it.
    const std::string elsewhere = tmp.str() + "/Archiv";
    writeStdConf(elsewhere);
    import::AddFiles(ctx, source);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["Quelle"], elsewhere + "/12/" + storedName());
    EXPECT_EQ(r[0]["FILE"], storedName());
    EXPECT_TRUE(fs::exists(elsewhere + "/12/" + storedName()));
}

// One DATA value from STDCONF.INI and the folder it must lead to. The label becomes part of the
// test name, so it has to be unique and limited to letters, digits and underscores.
struct StoreRootCase
{
    const char *label;
    const char *dataValue;
    const char *expectedFolder; // below DataRoot
};

class DocumentStoreRoot : public ImportFixture, public ::testing::WithParamInterface<StoreRootCase>
{
};

TEST_P(DocumentStoreRoot, DecidesWhereTheCopyLands)
{
    // Replaces the STDCONF.INI that SetUp wrote with an empty DATA value, and so must come before
    // AddFiles.
    writeStdConf(GetParam().dataValue);
    import::AddFiles(ctx, source);
    EXPECT_TRUE(fs::exists(dataRoot + "/" + GetParam().expectedFolder + "/" + storedName()));
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    // The row carries the placeholder in upper case however the INI file spelled it.
    EXPECT_EQ(r[0]["Quelle"], std::string("{APPPATH}/") + GetParam().expectedFolder + "/" + storedName());
}

// An empty value falls back to DATA below the data root. Otherwise the placeholder is replaced
// without regard to case and the record block is appended: {AppPath}/Dok becomes Dok/12 below the
// root.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentStoreRoot,
                         ::testing::Values(StoreRootCase{"empty", "", "DATA/12"},
                                           StoreRootCase{"apppath_lower_case", "{apppath}/Dokumente", "Dokumente/12"},
                                           StoreRootCase{"apppath_exact", "{APPPATH}/Dokumente", "Dokumente/12"},
                                           StoreRootCase{"apppath_mixed_case", "{AppPath}/Dok", "Dok/12"}),
                         [](const auto &info) { return std::string(info.param.label); });

// One CHANGEAKTEENTRY setting and whether it lets an empty match code be replaced. A value of
// nullopt leaves the line out, while "" writes the key with nothing after the equals sign.
struct ChangeCase
{
    const char *label;
    std::optional<std::string> value;
    bool allowed;
};

class EmptyMatchCode : public ImportFixture, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(EmptyMatchCode, IsReplacedOrRefusedByChangeAkteEntry)
{
    // The INI file also holds a section for another user with the value 0, so reading the wrong
    // section would make the allowed cases fail.
    writeUserExt(GetParam().value);
    MATCH.caption = "";
    EXPECT_EQ(import::ChangeAkteEntryAllowed(ctx), GetParam().allowed);
    import::AddFiles(ctx, source);

    EXPECT_TRUE(session.users.calls.empty()) << "an empty match code needs no permission";
    EXPECT_TRUE(fs::exists(source));
    // The folder exists even after a refusal, because the copy is made before the empty code is
    // turned down; the refusal then removes the copy but not the folder.
    EXPECT_TRUE(fs::is_directory(folder()));
    if (GetParam().allowed) {
        auto r = rows();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["MATCHCODE"], "QTX_EXT_FILE_LNK");
        // The replacement code is written back to the label as well as to the row.
        EXPECT_EQ(MATCH.caption, "QTX_EXT_FILE_LNK");
    } else {
        EXPECT_TRUE(rows().empty());
        EXPECT_TRUE(Names(folder()).empty()) << "the copy is gone";
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text,
                  "Einfügen nicht möglich! Informationen über Aktenobjekt konnten nicht ermittelt werden!");
        EXPECT_EQ(messages.shown[0].icon, MsgIcon::Error);
        EXPECT_TRUE(session.workflow.events.empty());
    }
}

// The refusal depends on the numeric value, so "0.0" refuses just like "0". A missing, empty or
// non-numeric setting counts as permission.
INSTANTIATE_TEST_SUITE_P(Cases, EmptyMatchCode,
                         ::testing::Values(ChangeCase{"zero", "0", false}, ChangeCase{"zero_point_zero", "0.0", false},
                                           ChangeCase{"one", "1", true}, ChangeCase{"missing", std::nullopt, true},
                                           ChangeCase{"empty", "", true}, ChangeCase{"not_a_number", "nein", true}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(Filing, ChangeAkteEntryCountsAsAllowedWhenTheUserIsUnknown)
{
    // With a known user this value would refuse; the failing name lookup is what turns the answer
    // into allowed.
    writeUserExt("0");
    session.users.failUserName = true;
    EXPECT_TRUE(import::ChangeAkteEntryAllowed(ctx));
}

TEST_F(Filing, YesDeletesExactlyTheSourceAfterABeep)
{
    // The sibling's name begins with the full name of the source, so a deletion by prefix or
    // pattern would take it along.
    const std::string sibling = tmp.write("Scan/Befund.pdf.bak", "andere");
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);
    EXPECT_EQ(beeper.beeps, 1);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + storedName()), "%PDF-1.4 Befund\n");
}

TEST_F(Filing, NoKeepsTheSource)
{
    messages.answers.push_back(MsgAnswer::No);
    import::AddFiles(ctx, source);
    EXPECT_EQ(questions(), 1u);
    EXPECT_EQ(beeper.beeps, 0);
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(Filing, PellidorNANeverAsksAndKeepsTheSource)
{
    ctx.asksSourceRemoval = false;
    // A Yes is waiting, so a question asked by mistake would delete the source and fail the check
    // below.
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Filing, SourceThatChangedAfterTheCopyIsNotOfferedForDeletion)
{
    // A scanner still writing to the file: the stored copy is shorter than
    // the source by the time the question would be asked.
    files.beforePlace = [&] { std::ofstream(source, std::ios::app) << "noch eine Seite"; };
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);
    EXPECT_EQ(rows().size(), 1u);
    // questions() counts messages with buttons other than a plain Ok, so an error message would
    // not be counted here.
    EXPECT_EQ(questions(), 0u);
    EXPECT_TRUE(fs::exists(source));
}

// --- A failed copy: no entry, no event, a message naming the file and the reason.

struct CopyFailureCase
{
    const char *label;
    // Runs after SetUp and may change the fixture's files, labels or scripted errors before the
    // import starts.
    std::function<void(ImportFixture &)> arrange;
    // A fragment that must occur somewhere in the message; several are the English texts the
    // system gives for an errno value.
    const char *reasonPart;
};

class CopyFailure : public ImportFixture, public ::testing::WithParamInterface<CopyFailureCase>
{
};

TEST_P(CopyFailure, StopsWithAMessageAndLeavesNothing)
{
    // The fixture defines lab01 with false and no text. It is redefined here with true and a text,
    // so that the empty event list below reflects the failed copy and not the definition.
    AkteNew.define("lab01", {7, true, "", "Neuer Befund"});
    GetParam().arrange(*this);
    // Read after arrange, because some cases rewrite the source with larger content. The import
    // itself takes the path from PFilename.caption, which some cases point away from this file.
    const std::string sourceBefore = fs::exists(source) ? tmp.read("Scan/Befund.pdf") : "";
    import::AddFiles(ctx, PFilename.caption);

    ASSERT_EQ(messages.shown.size(), 1u);
    const auto &m = messages.shown[0];
    // rfind with position 0 matches at the very start or not at all, so this is a test for a
    // prefix.
    EXPECT_EQ(m.text.rfind("Die Datei " + PFilename.caption + " konnte nicht in die Akte kopiert werden: ", 0), 0u)
        << m.text;
    EXPECT_NE(m.text.find(GetParam().reasonPart), std::string::npos) << m.text;
    EXPECT_EQ(m.icon, MsgIcon::Error);
    EXPECT_EQ(m.buttons, MsgButtons::Ok);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(session.workflow.events.empty());
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"busy", "default"}));
    // Names() returns an empty list for a folder that does not exist, so cases that fail before
    // creating it pass through here too.
    for (auto &name : Names(folder()))
        ADD_FAILURE() << "left in the document folder: " << name;
    if (!sourceBefore.empty()) {
        EXPECT_EQ(tmp.read("Scan/Befund.pdf"), sourceBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFailure,
    ::testing::Values(
        CopyFailureCase{"source_missing", [](ImportFixture &f) { f.PFilename.caption = f.tmp.str() + "/Scan/Weg.pdf"; },
                        "No such file"},
        CopyFailureCase{"empty_path", [](ImportFixture &f) { f.PFilename.caption = ""; }, "No such file"},
        CopyFailureCase{"source_is_a_folder", [](ImportFixture &f) { f.PFilename.caption = f.tmp.str() + "/Scan"; },
                        "ist keine gewöhnliche Datei, sondern ein Ordner"},
        CopyFailureCase{"folder_not_creatable",
                        [](ImportFixture &f) {
                            // DATA names a place below an ordinary file: no folder can be made there.
                            f.tmp.write("Daten/Blockiert", "");
                            f.writeStdConf("{APPPATH}/Blockiert/DATA");
                        },
                        "nicht beschreibbar"},
        CopyFailureCase{"disk_full_mid_copy",
                        [](ImportFixture &f) {
                            f.source = f.tmp.write("Scan/Befund.pdf", std::string(3 << 20, 'x'));
                            // Half of the 3 MiB source: 1572864 bytes are written, then Transfer
                            // returns its default error, ENOSPC.
                            f.files.failAfterBytes = (3u << 20) / 2;
                        },
                        "No space left on device"},
        CopyFailureCase{"flush_fails",
                        [](ImportFixture &f) {
                            // failNth stays at 1, so the first flush fails; by then the bytes have
                            // been copied but the file has no final name yet.
                            f.files.failOp = "SyncFile";
                            f.files.failError = EIO;
                        },
                        "Input/output error"},
        CopyFailureCase{"copy_cannot_be_read_back_for_its_checksum",
                        [](ImportFixture &f) {
                            f.source = f.tmp.write("Scan/Befund.pdf", std::string(3 << 20, 'x'));
                            f.files.failOp = "ReadBack";
                            // The first read passes and the second fails, so the error arrives
                            // while the checksum is partly computed. ReadBack keeps its own
                            // counter because it runs on the hashing thread.
                            f.files.failNth = 2;
                            f.files.failError = EIO;
                        },
                        "zur Prüfsumme nicht gelesen"},
        CopyFailureCase{"placing_fails",
                        [](ImportFixture &f) {
                            // The copy is complete under its temporary name when this fails, so
                            // the empty folder checked above shows that a finished temporary is
                            // removed as well.
                            f.files.failOp = "PlaceWithoutReplacing";
                            f.files.failError = EACCES;
                        },
                        "Permission denied"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Filing, PartialCopyNeverAppearsUnderTheFinalName)
{
    source = tmp.write("Scan/Befund.pdf", std::string(3 << 20, 'x'));
    files.failAfterBytes = 2u << 20;
    std::vector<std::string> atFailure;
    // Runs inside the failing Transfer call, the one moment when the partial copy can still be
    // seen; after AddFiles returns it has been removed.
    files.onFailure = [&] { atFailure = Names(folder()); };
    import::AddFiles(ctx, source);

    ASSERT_EQ(atFailure.size(), 1u) << "only the temporary exists while the copy runs";
    EXPECT_EQ(atFailure[0].rfind(import::TemporaryPrefix, 0), 0u) << atFailure[0];
    EXPECT_TRUE(Names(folder()).empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(fs::file_size(source), 3u << 20);
}

TEST_F(Filing, NameClashTakesANewTimeStampAndLeavesTheExistingFile)
{
    fs::create_directories(folder());
    // Occupies the very name that the fixed clock would produce for this import.
    tmp.write("Daten/DATA/12/" + storedName(), "schon da");
    import::AddFiles(ctx, source);

    EXPECT_EQ(tmp.read("Daten/DATA/12/" + storedName()), "schon da");
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    const std::string name = *r[0]["FILE"];
    EXPECT_NE(name, storedName());
    // The stamp contains no underscore, so the first one marks where the source's name begins.
    EXPECT_EQ(name.substr(name.find('_')), "_Befund.pdf");
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + name), "%PDF-1.4 Befund\n");
    EXPECT_EQ(Names(folder()).size(), 2u);
}

TEST_F(Filing, StaleTemporariesAreClearedAtTheStart)
{
    fs::create_directories(folder());
    // Taken from the file system's clock, not the fake one, since last_write_time expects that
    // type.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    const std::string stale = tmp.write("Daten/DATA/12/.pellidor-tmp-99-0123456789abcdef", "rest");
    const std::string fresh = tmp.write("Daten/DATA/12/.pellidor-tmp-98-fedcba9876543210", "läuft noch");
    // As old as the stale temporary but without its prefix, so age alone must not lead to
    // deletion.
    const std::string document = tmp.write("Daten/DATA/12/111_Alt.pdf", "alt");
    // Set after the files are written, because writing would reset the time to now.
    fs::last_write_time(stale, old);
    fs::last_write_time(document, old);

    import::AddFiles(ctx, source);

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh)) << "may belong to a filing that still runs";
    EXPECT_TRUE(fs::exists(document));
}

TEST_F(Filing, EntryNotStoredRemovesTheCopyAndAsksNothing)
{
    AkteNew.define("lab01", {7, true, "", "Neuer Befund"});
    // Plain text in place of the record database makes storing the entry fail after the copy has
    // already been placed.
    tmp.write("Daten/AKTEN/12.MDB", "keine Datenbank");
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    EXPECT_TRUE(Names(folder()).empty());
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(beeper.beeps, 0);
    EXPECT_TRUE(session.workflow.events.empty());
    ASSERT_EQ(messages.shown.size(), 1u);
    const auto &m = messages.shown[0];
    EXPECT_EQ(m.text.rfind("Die Datei " + source + " konnte nicht in die Akte eingetragen werden: ", 0), 0u)
        << m.text;
    // Text must follow the fixed prefix, whatever the database reports as the reason.
    EXPECT_GT(m.text.size(), std::string("Die Datei " + source + " konnte nicht in die Akte eingetragen werden: ").size())
        << "the reason is named";
    EXPECT_EQ(m.icon, MsgIcon::Error);
}

TEST_F(Filing, EntryValueUnavailableMeansNoEntryAndNoCopy)
{
    session.users.failUserId = true;
    import::AddFiles(ctx, source);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(Names(folder()).empty());
    // Preparation has already run when the value turns out to be unavailable, whereas a refused
    // access right stops before it.
    EXPECT_EQ(session.workflow.prepares, 1);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].text.find("konnte nicht in die Akte eingetragen werden"), std::string::npos);
}

// --- The access right of a catalogue match code is asked again before anything is written.

struct RightCase
{
    const char *label;
    std::string match;
    int32_t level;
    // Makes the query itself fail, whatever level is set.
    bool failing;
    bool filed;
    bool asked;
};

class AccessRight : public ImportFixture, public ::testing::WithParamInterface<RightCase>
{
};

TEST_P(AccessRight, IsCheckedBeforeFiling)
{
    const auto &c = GetParam();
    MATCH.caption = c.match;
    session.users.defaultRight = c.level;
    session.users.failAccessRight = c.failing;
    import::AddFiles(ctx, source);

    EXPECT_EQ(!session.users.calls.empty(), c.asked);
    if (c.asked) {
        // The query uses the code as the label spells it, lab01, and not the upper-case form
        // stored in the row.
        EXPECT_EQ(session.users.calls[0], "GetAccessRight Anna Arzt " + c.match);
    }
    EXPECT_EQ(rows().size(), c.filed ? 1u : 0u);
    if (!c.filed) {
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, "Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!");
        EXPECT_EQ(messages.shown[0].buttons, MsgButtons::Ok);
        EXPECT_EQ(messages.shown[0].icon, MsgIcon::None);
        // The right is checked before the folder is created, so a refusal leaves no trace on disk,
        // unlike the refusal of an empty match code.
        EXPECT_FALSE(fs::exists(folder())) << "nothing is written";
        EXPECT_EQ(session.workflow.prepares, 0);
    }
}

// Level 2 is the lowest that files. The failing query is paired with level 3, so its refusal
// cannot come from the level, and the link code with level 0, which would be refused if it were
// asked about.
INSTANTIATE_TEST_SUITE_P(Cases, AccessRight,
                         ::testing::Values(RightCase{"level_1_refused", "lab01", 1, false, false, true},
                                           RightCase{"level_2_allowed", "lab01", 2, false, true, true},
                                           RightCase{"query_fails_refused", "lab01", 3, true, false, true},
                                           RightCase{"own_link_code_not_asked", "QTX_EXT_FILE_LNK", 0, false, true,
                                                     false}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace importtest

namespace importtest {
namespace {

// Copies between file systems cannot be done in the kernel; the copy then
// goes through its fixed buffer, in several chunks for this size.
TEST_F(Filing, CopiesFromAnotherFileSystemThroughTheBuffer)
{
    struct stat shm {}, here {};
    // The device numbers must differ, or both paths lie on one file system and the buffered copy
    // would not be exercised.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.str().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    fakes::TempDir dummy; // only for a unique name
    const std::string elsewhere = "/dev/shm/" + dummy.path().filename().string() + "-Befund.pdf";
    // 3 MiB plus 123 bytes, so the size is no multiple of a round buffer size and the last chunk
    // is a short one.
    std::string content(3 * (1 << 20) + 123, '\0');
    // The pattern shifts by one every 4096 bytes: byte 0 is 0 and byte 4096 is 1. Neighbouring
    // blocks therefore differ, and a repeated or skipped block shows up.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is imported.
    std::ofstream(elsewhere, std::ios::binary) << content;

    import::AddFiles(ctx, elsewhere);
    fs::remove(elsewhere);

    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary content.
    EXPECT_TRUE(tmp.read("Daten/DATA/12/" + *r[0]["FILE"]) == content) << "byte for byte";
    EXPECT_EQ(progress.last, content.size());
}

// --- What the user reads when the store is full or the record database is held.

TEST_F(Filing, FullDiskIsReportedInGerman)
{
    source = tmp.write("Scan/Befund.pdf", std::string(3 << 20, 'x'));
    files.failAfterBytes = 1u << 20;
    // The disk_full_mid_copy case finds the system's English text for this same error, so the
    // message carries both wordings.
    files.transferError = ENOSPC;
    import::AddFiles(ctx, source);

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].text.find("konnte nicht in die Akte kopiert werden: auf dem Datenträger ist kein "
                                          "Platz mehr frei"),
              std::string::npos)
        << messages.shown[0].text;
    EXPECT_TRUE(rows().empty());
}

TEST_F(Filing, DatabaseHeldPastTheBusyTimeoutIsReportedInGermanAndLeavesNothing)
{
    import::AddFiles(ctx, source); // creates the database with one row
    ASSERT_EQ(rows().size(), 1u);
    messages.shown.clear();
    // Gives the second import its own stamp, 202637125912, so that it does not run into the name
    // of the first copy.
    clock.now += std::chrono::seconds(5);

    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open((state.RecordStoreRoot + "/12.MDB").c_str(), &holder), SQLITE_OK);
    // A second connection holds the lock for the whole import, as another program would.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const int saved = records::BusyTimeoutMs();
    // Shortens the wait for the lock to a tenth of a second. The setting outlives this test, so
    // the saved value is restored right after the import.
    records::SetBusyTimeoutMs(100);
    const auto before = Names(folder());
    import::AddFiles(ctx, source);
    records::SetBusyTimeoutMs(saved);
    // Released before rows() opens the database again, since outside WAL mode an exclusive
    // transaction shuts out readers too.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].text.find("konnte nicht in die Akte eingetragen werden: die Aktendatenbank ist von "
                                          "einem anderen Programm gesperrt"),
              std::string::npos)
        << messages.shown[0].text;
    EXPECT_EQ(rows().size(), 1u);
    // The first copy is still there and the second has been removed, so the listing equals the one
    // taken before the failed import.
    EXPECT_EQ(Names(folder()), before);
    EXPECT_TRUE(fs::exists(source));
}

} // namespace
} // namespace importtest
