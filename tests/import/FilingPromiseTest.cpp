// What filing promises under adversity: every row names its complete copy,
// each value is stored whole or nothing is filed, and only the document that
// was filed is ever deleted, and only while it is still the file that was copied.
#include "ImportFixture.h"
#include "support/Workstation.h"

#include "import/DocumentCopy.h"
#include "import/Filing.h"
#include "import/StoredName.h"
#include "records/RecordStore.h"
#include "records/Schema.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace importtest {
namespace {

using support::MsgAnswer;
using support::MsgButtons;
using support::MsgIcon;

using Promise = ImportFixture;

// The stamp expected before each stored name. With its underscore it takes 13 characters, which
// the length calculations below count on.
const std::string Stamp = "202637125412";
// Part of the question whether to delete the source; the hooks below search for it to act at
// exactly that moment.
const std::string Question = "Möchten Sie die Quelle jetzt entfernen?!";

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Files only (the document folder itself may be made before a refusal).
std::vector<std::string> FilesIn(const std::string &folder)
{
    // Leftover temporaries are ordinary files too, so they count here; an empty result means that
    // neither a copy nor a temporary remains.
    std::vector<std::string> names;
    for (auto &n : Names(folder))
        if (fs::is_regular_file(folder + "/" + n))
            names.push_back(n);
    return names;
}

// A pid that certainly ran on this machine and has ended.
long EndedPid()
{
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // writes its buffered output a second time.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    // Collects the child. Without this it would linger as a zombie whose pid still exists, and a
    // check for a running process would find it.
    waitpid(pid, &status, 0);
    return pid;
}

std::string ReadAll(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so the tests check separately that a
    // file exists where that matters.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeOld(const std::string &path)
{
    // An hour's distance makes a later write certain to change the time, even on a file system
    // that keeps times coarsely.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// --- Long names: the stored name is shortened in its middle so that FILE,
// Quelle and the file system hold it; the row names the complete copy.

struct LongNameCase
{
    const char *label;
    // The document's own name, without the 13 characters of stamp and underscore that filing puts
    // in front.
    std::string name;
    std::string head, tail; // the stored name keeps these ends of the document's name
};

class LongDocumentName : public ImportFixture, public ::testing::WithParamInterface<LongNameCase>
{
};

// Files one document with an overlong name and follows the result from the row to the copy on
// disk. It needs exactly one file in the folder, so a temporary left beside the copy fails the
// test as well.
TEST_P(LongDocumentName, IsShortenedInItsMiddleAndTheRowNamesTheCompleteCopy)
{
    const auto &c = GetParam();
    source = tmp.write("Scan/" + c.name, "%PDF-1.4 lang\n");
    // Ja to deleting the source; the last two checks rely on this answer.
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    auto r = rows();
    // Stops before r[0] is read when nothing was filed, and prints the first message shown as the
    // likely reason.
    ASSERT_EQ(r.size(), 1u) << (messages.shown.empty() ? "" : messages.shown[0].text);
    ASSERT_TRUE(r[0]["FILE"].has_value());
    const std::string file = *r[0]["FILE"];
    // A copy below the data root is stored with the {APPPATH} placeholder in place of the root, 18
    // characters in front of the file name here.
    EXPECT_EQ(r[0]["Quelle"], "{APPPATH}/DATA/12/" + file);
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + file), "%PDF-1.4 lang\n");
    EXPECT_EQ(FilesIn(folder()), std::vector<std::string>{file});
    // rfind with position 0 tests for a beginning: it gives 0 if the text starts that way and npos
    // otherwise.
    EXPECT_EQ(file.rfind(Stamp + "_" + c.head, 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - c.tail.size()), c.tail) << file;
    EXPECT_TRUE(Contains(file, import::ShortenedMark)) << file;
    // Two different measures: the field counts characters, the file system counts bytes. An umlaut
    // is one of the former but two of the latter, so either check can fail alone.
    EXPECT_LE(records::TextLength(file), 150u);
    EXPECT_LE(file.size(), import::MaxFileNameBytes);
    // The copy is complete and named by the row, so the source may go.
    EXPECT_EQ(questions(), 1u);
    EXPECT_FALSE(fs::exists(source));
}

// Repeats a whole string, because the std::string fill constructor takes a single char and "ä" is
// two bytes in UTF-8.
std::string Repeat(const std::string &unit, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

// Worked lengths with the 13 added characters: 140 gives 153, over 150 for FILE, while Quelle
// needs just 171. 245 gives 258 for FILE and 276 for Quelle, over both limits. The umlaut name
// gives 137 characters, which fit, but 257 bytes, which do not. Without an extension, 213 gives
// 226, and the end of the name itself is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongDocumentName,
    ::testing::Values(
        // 140 characters: too long for FILE (150) with the time stamp.
        LongNameCase{"fills_file", "Anfang" + std::string(126, 'b') + "Ende.pdf", "Anfang", "Ende.pdf"},
        // 245 characters: too long for FILE and Quelle both.
        LongNameCase{"fills_file_and_source", "Anfang" + std::string(231, 'c') + "Ende.pdf", "Anfang", "Ende.pdf"},
        // 124 characters but 244 bytes: the stored name would exceed 255 bytes.
        LongNameCase{"fills_the_file_system_name", "Ä" + Repeat("ä", 118) + "ö.pdf", "Ä", "ö.pdf"},
        LongNameCase{"no_extension", "Anfang" + std::string(200, 'd') + "Schluss", "Anfang", "Schluss"}),
    [](const auto &info) { return std::string(info.param.label); });

// Here Quelle is the tighter limit, not FILE. The name "Befund-Langfassung.pdf" has 22 characters
// and must come down to 12, with the extension untouched.
TEST_F(Promise, LongStoreFolderShortensTheNameJustEnoughForQuelle)
{
    // A store outside the data root: Quelle is the full path of the copy.
    std::string store = tmp.str() + "/" + std::string(100, 'A');
    const std::string name = "Befund-Langfassung.pdf";
    // Make the folder so long that the whole name overflows Quelle by 10.
    const size_t wholeLength = store.size() + 1 + 120 + 4 + Stamp.size() + 1 + name.size();
    fs::create_directories(store); // the store is made one level only
    // Takes off what exceeds 265, which is the limit of 255 plus 10. With a temporary path of 20
    // characters the first part makes 121, the sum is 281, 16 go and 104 remain: 121 + 1 + 104 + 4
    // + 13 + 22 = 265. The temporary path must stay below 124 characters for this to work.
    store += "/" + std::string(120 - (wholeLength - 265), 'B');
    writeStdConf(store);
    source = tmp.write("Scan/" + name, "%PDF-1.4\n");
    import::AddFiles(ctx, source);

    auto r = rows();
    ASSERT_EQ(r.size(), 1u) << (messages.shown.empty() ? "" : messages.shown[0].text);
    const std::string quelle = *r[0]["Quelle"];
    // Exactly 255: a smaller number would mean that more of the name was given up than necessary.
    EXPECT_EQ(records::TextLength(quelle), 255u) << "shortened just enough";
    EXPECT_EQ(quelle, store + "/12/" + *r[0]["FILE"]);
    // Of the 18 characters before the extension 7 survive around the one-character mark, and the
    // odd one goes to the beginning: 4 in front, 3 behind.
    EXPECT_EQ(*r[0]["FILE"], Stamp + "_Befu~ung.pdf");
    EXPECT_TRUE(fs::exists(quelle));
}

TEST_F(Promise, StoreFolderTooLongForQuelleFilesNothing)
{
    // Comes to 250 characters whatever the length of the temporary path: its size, 1 + 120 + 1 and
    // the rest up to 250. With "/12/" that makes 254, so a single character is left for the name
    // and not even the stamp fits.
    const std::string store = tmp.str() + "/" + std::string(120, 'A') + "/" + std::string(250 - tmp.str().size() - 122, 'B');
    writeStdConf(store);
    // Should the filing wrongly ask about the source, this Ja would delete it and the last check
    // would fail.
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    // One message means the error alone, with no question about the source after it.
    ASSERT_EQ(messages.shown.size(), 1u);
    const auto &m = messages.shown[0];
    EXPECT_EQ(m.text.rfind("Die Datei " + source + " konnte nicht in die Akte eingetragen werden: ", 0), 0u) << m.text;
    EXPECT_TRUE(Contains(m.text, "das Feld \"Quelle\" fasst höchstens 255 Zeichen")) << m.text;
    EXPECT_EQ(m.icon, MsgIcon::Error);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(FilesIn(store + "/12").empty());
    EXPECT_TRUE(fs::exists(source));
}

// --- A value longer than its field: nothing copied, nothing written, a
// German message naming the field and its limit.

struct TooLongCase
{
    const char *label;
    // Changes the fixture just before filing, so one table can cover values that come from the
    // form, the session and the file catalogue.
    std::function<void(ImportFixture &)> arrange;
    // The field's name in the database, as the message quotes it, not the name of the form
    // control.
    const char *field;
    int limit;
};

class TooLongValue : public ImportFixture, public ::testing::WithParamInterface<TooLongCase>
{
};

// Checks each place a half-finished filing could leave a trace: the rows, the store folder, the
// workflow events and the source itself.
TEST_P(TooLongValue, FilesNothingAndNamesTheFieldAndItsLimit)
{
    AkteNew.define("lab01", {7, true, "", "Neuer Befund"});
    // Runs after the shared setup, so a case can overwrite what was set before.
    GetParam().arrange(*this);
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    ASSERT_EQ(messages.shown.size(), 1u);
    const auto &m = messages.shown[0];
    EXPECT_EQ(m.text.rfind("Die Datei " + source + " konnte nicht in die Akte eingetragen werden: ", 0), 0u) << m.text;
    // Name and limit are checked as one piece of text, so a message with the right field but
    // another field's limit fails.
    EXPECT_TRUE(Contains(m.text, std::string("das Feld \"") + GetParam().field + "\" fasst höchstens "
                                     + std::to_string(GetParam().limit) + " Zeichen"))
        << m.text;
    EXPECT_EQ(m.icon, MsgIcon::Error);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(FilesIn(folder()).empty()) << "nothing copied";
    EXPECT_TRUE(session.workflow.events.empty());
    // Reads the content, not just the existence, so a source emptied or overwritten by the failed
    // filing is noticed too.
    EXPECT_EQ(tmp.read("Scan/Befund.pdf"), "%PDF-1.4 Befund\n");
}

// Sub-heading, group, match code and note are one character over their limits (101 for 100, 61 for
// 60, 251 for 250), which pins the limit itself; the title with 300 for 255 and the user id with
// 80 for 60 lie well beyond.
INSTANTIATE_TEST_SUITE_P(
    Cases, TooLongValue,
    ::testing::Values(
        TooLongCase{"title_300", [](ImportFixture &f) { f.CTITEL.text = std::string(300, 'T'); }, "Titel", 255},
        TooLongCase{"group_101", [](ImportFixture &f) { f.CGRUPPE.text = std::string(101, 'G'); }, "Gruppe", 100},
        TooLongCase{"sub_heading_101", [](ImportFixture &f) { f.CTITELS.text = std::string(101, 'U'); }, "SUBGruppe",
                    100},
        TooLongCase{"match_code_61",
                    [](ImportFixture &f) {
                        // The caption is set first because the next line uses it as the key: the
                        // overlong code must be a defined one, so that its length is the reason
                        // for the refusal.
                        f.MATCH.caption = std::string(61, 'm');
                        f.AkteNew.define(f.MATCH.caption, {7, false, "", ""});
                    },
                    "MATCHCODE", 60},
        TooLongCase{"user_id_80", [](ImportFixture &f) { f.session.users.userId = std::string(80, 'U'); },
                    "ErstelltVon", 60},
        TooLongCase{"note_251", [](ImportFixture &f) { f.CMEMO.text = std::string(251, 'n'); }, "Note", 250}),
    [](const auto &info) { return std::string(info.param.label); });

// --- The record database cannot take the entry: the reason in German,
// SQLite's words in brackets, nothing copied.

struct DatabaseCase
{
    const char *label;
    // Damages or removes the record database before filing; what it leaves behind decides which
    // reason is expected.
    std::function<void(ImportFixture &)> arrange;
    const char *reason; // how the reason begins
};

class RecordDatabaseFailure : public ImportFixture, public ::testing::WithParamInterface<DatabaseCase>
{
};

TEST_P(RecordDatabaseFailure, IsNamedInGermanAndFilesNothing)
{
    // Must come before AddFiles, which would otherwise find the database in order.
    GetParam().arrange(*this);
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    ASSERT_EQ(messages.shown.size(), 1u);
    const std::string prefix = "Die Datei " + source + " konnte nicht in die Akte eingetragen werden: ";
    // Compares the beginning only, since SQLite's own words or a path may follow the expected
    // reason.
    EXPECT_EQ(messages.shown[0].text.rfind(prefix + GetParam().reason, 0), 0u) << messages.shown[0].text;
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(FilesIn(folder()).empty());
    EXPECT_TRUE(fs::exists(source));
}

// Builds a valid PatientAkte table that lacks one column. File, table and fields must be made in
// this order, as each step needs the one before.
void TableWithout(const std::string &path, const std::string &missing)
{
    records::CreateMDB(path);
    records::Createmdbtable(path, "PatientAkte", "ID", records::dbLong, 4, 17);
    // ID is left out of the loop because it was created together with the table; the names are
    // wrapped in std::string so that their text is compared.
    for (const auto &f : records::PatientAkteFields)
        if (std::string(f.name) != "ID" && std::string(f.name) != missing)
            records::Createmdbfield(path, "PatientAkte", f.name, f.type, f.size, f.attributes);
}

// The four cases go from the outside in: no folder, a file that is no database (5000 times "x"), a
// database without the table, and a table without one column. The opening bracket in the second
// reason marks where SQLite's words begin.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordDatabaseFailure,
    ::testing::Values(
        DatabaseCase{"akten_folder_missing", [](ImportFixture &f) { fs::remove_all(f.state.RecordStoreRoot); },
                     "der Ordner der Aktendatenbanken "},
        DatabaseCase{"not_a_database", [](ImportFixture &f) { f.tmp.write("Daten/AKTEN/12.MDB", std::string(5000, 'x')); },
                     "die Datei ist keine Aktendatenbank ("},
        DatabaseCase{"table_missing",
                     [](ImportFixture &f) {
                         // A sound database with a different table, so opening it succeeds and
                         // only the look for PatientAkte can fail.
                         const std::string path = f.state.RecordStoreRoot + "/12.MDB";
                         records::CreateMDB(path);
                         records::Createmdbtable(path, "Andere", "ID", records::dbLong, 4, 17);
                     },
                     "in der Aktendatenbank fehlt die Tabelle PatientAkte"},
        DatabaseCase{"column_missing",
                     [](ImportFixture &f) { TableWithout(f.state.RecordStoreRoot + "/12.MDB", "FILE"); },
                     "in der Tabelle PatientAkte der Aktendatenbank fehlt das Feld FILE"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Promise, EveryTimeStampTakenIsNamedInGerman)
{
    // The clock stands still, so a retry with a new stamp arrives at the same name again. The
    // filing must give up after a while and not loop for ever.
    clock.step = std::chrono::milliseconds(0); // every name the same
    fs::create_directories(folder());
    // Occupies the one name the standing clock can produce.
    tmp.write("Daten/DATA/12/" + storedName(), "schon da");
    import::AddFiles(ctx, source);

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text.rfind("Die Datei " + source + " konnte nicht in die Akte kopiert werden: es war "
                                                                     "kein freier Ablagename zu finden",
                                           0),
              0u)
        << messages.shown[0].text;
    // The file that held the name keeps its content: a taken name is not overwritten, even when no
    // other can be found.
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + storedName()), "schon da");
    // The one file is the one placed above, so the refused copy left no temporary.
    EXPECT_EQ(FilesIn(folder()).size(), 1u);
    EXPECT_TRUE(rows().empty());
}

// --- The source changes while it is copied: nothing is filed.

struct ChangeCase
{
    const char *label;
    std::function<void(const std::string &source)> change;
};

// Each change gets past some simple check. Truncating to 1 MiB and appending 15 bytes alter the
// size; rewriting 12 bytes in place keeps size and file; replacing keeps path and size but puts
// another file there. Both tests below use the same list.
const std::vector<ChangeCase> Changes = {
    {"truncated", [](const std::string &s) { fs::resize_file(s, 1u << 20); }},
    {"grown", [](const std::string &s) { std::ofstream(s, std::ios::app | std::ios::binary) << "noch eine Seite"; }},
    {"rewritten_in_place",
     [](const std::string &s) {
         // Opened for reading and writing, which does not truncate, so the rest of the 3 MiB stays
         // as it was.
         std::fstream f(s, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0);
         f << "neu gescannt";
     }},
    {"replaced",
     [](const std::string &s) {
         const std::string other = s + ".neu";
         // The same 3 MiB as the original, so a comparison of sizes alone would not notice the
         // exchange.
         std::ofstream(other, std::ios::binary) << std::string(3u << 20, 'y');
         // The rename swaps the file behind the path in one step. A reader that already has the
         // old file open keeps reading the old bytes without noticing.
         fs::rename(other, s);
     }},
};

class SourceChangedDuringTheCopy : public ImportFixture, public ::testing::WithParamInterface<ChangeCase>
{
};

// Changes the source in the middle of the copy. Without the check the store could receive a mix of
// old and new content under a valid entry.
TEST_P(SourceChangedDuringTheCopy, IsNotFiled)
{
    // 3 MiB leaves enough to copy after the first chunk, which is when the change happens.
    source = tmp.write("Scan/Befund.pdf", std::string(3u << 20, 'x'));
    MakeOld(source); // a rewrite now shows in the time of the last write
    // Must be set before AddFiles; part of the old content has then already gone into the copy.
    files.afterFirstChunk = [&] { GetParam().change(source); };
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text.rfind("Die Datei " + source + " konnte nicht in die Akte kopiert werden: die Datei "
                                                                     "wurde während des Kopierens verändert",
                                           0),
              0u)
        << messages.shown[0].text;
    EXPECT_TRUE(rows().empty());
    // Uses Names, not FilesIn, so an entry of another kind in the folder would count as well.
    EXPECT_TRUE(Names(folder()).empty()) << "the copy is withdrawn";
    EXPECT_TRUE(fs::exists(source));
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceChangedDuringTheCopy, ::testing::ValuesIn(Changes),
                         [](const auto &info) { return std::string(info.param.label); });

// --- The source changes while the question is open: Ja keeps it.

class SourceChangedWhileTheQuestionIsOpen : public ImportFixture, public ::testing::WithParamInterface<ChangeCase>
{
};

// The copy is finished and correct here, so the entry stays. What must not happen is that Ja
// deletes a source whose present content was not the one copied.
TEST_P(SourceChangedWhileTheQuestionIsOpen, IsKeptAndTheUserIsTold)
{
    source = tmp.write("Scan/Befund.pdf", std::string(3u << 20, 'x'));
    MakeOld(source);
    std::string changed;
    // The hook runs for each message shown. Without the test for the question, the later notice
    // would change the file a second time.
    messages.onShow = [&](const std::string &text) {
        if (Contains(text, Question)) {
            GetParam().change(source);
            // Read after the change, as this is the version that must survive Ja.
            changed = ReadAll(source);
        }
    };
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);

    ASSERT_EQ(questions(), 1u);
    // The question and the notice that the file was kept.
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_TRUE(Contains(messages.shown[1].text, "Die Datei " + source + " ist nicht mehr dieselbe wie beim Kopieren"))
        << messages.shown[1].text;
    EXPECT_TRUE(fs::exists(source)) << "not deleted";
    EXPECT_EQ(ReadAll(source), changed);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    // The store holds the content from before the change, 3 MiB of "x".
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + *r[0]["FILE"]), std::string(3u << 20, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceChangedWhileTheQuestionIsOpen, ::testing::ValuesIn(Changes),
                         [](const auto &info) { return std::string(info.param.label); });

// A source that has vanished is treated like a changed one: the user gets the same notice, and the
// entry with its complete copy remains.
TEST_F(Promise, SourceRemovedWhileTheQuestionIsOpenIsReported)
{
    messages.onShow = [&](const std::string &text) {
        if (Contains(text, Question))
            fs::remove(source);
    };
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, source);
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_TRUE(Contains(messages.shown[1].text, "ist nicht mehr dieselbe wie beim Kopieren")) << messages.shown[1].text;
    EXPECT_EQ(rows().size(), 1u);
}

// A name may end in a blank or hold quotes; that very file is filed and offered.
TEST_F(Promise, DocumentNameEndingInABlankIsFiledAndOfferedForDeletion)
{
    // This name and the next differ only in the trailing blank. Code that trims the path would
    // copy, and after Ja delete, the wrong document.
    const std::string exact = tmp.write("Scan/Befund.pdf ", "wie angegeben");
    const std::string cleaned = tmp.write("Scan/Befund.pdf", "bereinigt");
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, exact);

    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    // The blank is kept at the end of the stored name as well.
    EXPECT_EQ(*r[0]["FILE"], Stamp + "_Befund.pdf ");
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + *r[0]["FILE"]), "wie angegeben");
    EXPECT_EQ(questions(), 1u);
    EXPECT_FALSE(fs::exists(exact));
    EXPECT_EQ(ReadAll(cleaned), "bereinigt");
}

// --- A document of the store itself is filed, but never offered for deletion.

struct InsideCase
{
    const char *label;
    // The path the document is given by, from the stored copy's path.
    std::function<std::string(ImportFixture &, const std::string &stored)> path;
};

class SourceInsideTheStore : public ImportFixture, public ::testing::WithParamInterface<InsideCase>
{
};

// Files a document, then files the stored copy again by some path. If its deletion were offered
// and confirmed, the older entry would lose its document.
TEST_P(SourceInsideTheStore, IsFiledButNeverOfferedForDeletion)
{
    import::AddFiles(ctx, source); // the earlier entry; No keeps the scan
    auto first = rows();
    ASSERT_EQ(first.size(), 1u);
    const std::string stored = folder() + "/" + *first[0]["FILE"];
    // Clears the messages of the first filing, so that the count and shown[0] below refer to the
    // second.
    messages.shown.clear();
    // Ja to filing the same document again, then Ja should the source be offered.
    messages.answers = {MsgAnswer::Yes, MsgAnswer::Yes};

    const std::string again = GetParam().path(*this, stored);
    import::AddFiles(ctx, again);

    // The one question is that about the duplicate; the second Ja stays unused because the source
    // is not offered.
    ASSERT_EQ(questions(), 1u);
    EXPECT_EQ(messages.shown[0].text.rfind("Dieses Dokument ist bereits in der Akte", 0), 0u) << messages.shown[0].text;
    EXPECT_EQ(beeper.beeps, 0);
    // For the link cases this follows the link, so it fails if either the link or the stored copy
    // has gone.
    EXPECT_TRUE(fs::exists(again));
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + *first[0]["FILE"]), "%PDF-1.4 Befund\n") << "the older entry's copy stays";
    auto r = rows();
    ASSERT_EQ(r.size(), 2u) << "filed like any other document";
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + *r[1]["FILE"]), "%PDF-1.4 Befund\n");
}

// Apart from the first, these paths do not start with the store's folder as text: a link to the
// file, a link to the folder and a way round through "..". The place must therefore be found from
// the file they lead to.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceInsideTheStore,
    ::testing::Values(InsideCase{"stored_copy", [](ImportFixture &, const std::string &s) { return s; }},
                      InsideCase{"link_to_the_copy",
                                 [](ImportFixture &f, const std::string &s) {
                                     const std::string link = f.tmp.str() + "/Scan/Verweis.pdf";
                                     fs::create_symlink(s, link);
                                     return link;
                                 }},
                      InsideCase{"through_a_linked_folder",
                                 [](ImportFixture &f, const std::string &s) {
                                     const std::string link = f.tmp.str() + "/Scan/Ablage";
                                     fs::create_directory_symlink(f.folder(), link);
                                     return link + "/" + fs::path(s).filename().string();
                                 }},
                      InsideCase{"with_dot_dot",
                                 [](ImportFixture &f, const std::string &s) {
                                     // The text begins in Scan, but resolving ".." leads to the
                                     // stored copy.
                                     return f.tmp.str() + "/Scan/../Daten/DATA/12/" + fs::path(s).filename().string();
                                 }}),
    [](const auto &info) { return std::string(info.param.label); });

// --- The store's own folders, however they are reached, and what is not one.

struct StoreFolderCase
{
    const char *label;
    // Places a document of its own content and gives the path to file it by.
    std::function<std::string(ImportFixture &)> place;
    // Whether the question about deletion is expected. As the answer is Ja, it also says whether
    // the file is gone afterwards.
    bool offered;
};

class StoreFolderFile : public ImportFixture, public ::testing::WithParamInterface<StoreFolderCase>
{
};

// A folder of the data root reached through a bind mount: same device and
// inode, another path. Empty when this system does not allow mounting.
std::string BindMount(ImportFixture &f, const std::string &folder)
{
    // The test looks for this folder name to know whether something must be unmounted, so the two
    // must agree.
    const std::string target = f.tmp.str() + "/Freigabe";
    fs::create_directories(target);
    // Mounting needs a privilege that an ordinary user or a container often lacks, hence the empty
    // result in place of a failure.
    if (::mount(folder.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return {};
    return target;
}

// Ja is always ready, so a file offered by mistake really disappears and the comparison of its
// content shows it.
TEST_P(StoreFolderFile, IsOfferedForDeletionOnlyOutsideTheStoresFolders)
{
    // The store folder must exist before the case is arranged, because a bind mount needs an
    // existing folder to show.
    fs::create_directories(folder());
    const std::string document = GetParam().place(*this);
    if (document.empty())
        GTEST_SKIP() << "mounting is not permitted here";
    // Read before filing as the reference for the check that the file is unchanged.
    const std::string content = ReadAll(document);
    messages.answers = {MsgAnswer::Yes};
    import::AddFiles(ctx, document);
    // Both results are taken while the mount is still in place, since the document's path may lead
    // through it.
    const bool offered = questions() == 1;
    const bool kept = fs::exists(document) && ReadAll(document) == content;
    // Unmounts before the first ASSERT, which could leave the test early. Otherwise the clean-up
    // of the temporary folder would meet a live mount. MNT_DETACH takes it away even if it is
    // still in use.
    if (fs::exists(tmp.str() + "/Freigabe"))
        ::umount2((tmp.str() + "/Freigabe").c_str(), MNT_DETACH);
    ASSERT_EQ(rows().size(), 1u) << "filed like any other document";
    EXPECT_EQ(offered, GetParam().offered);
    // Kept means present with the same content, so a database that the filing altered would count
    // as not kept.
    EXPECT_EQ(kept, !GetParam().offered);
}

// The files in the record, store, CONFIG, WORKFLOW and LOG folders are not offered, whether
// reached directly, by link or by mount. Lying below the data root is not enough: the last two
// cases do so and are still offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFolderFile,
    ::testing::Values(
        StoreFolderCase{"record_database",
                        [](ImportFixture &f) {
                            // The database of another record, 3, while the document is filed into
                            // record 12, so it is not the file the filing itself has open.
                            records::CreatePatientAkteDatabase(f.state.RecordStoreRoot + "/3.MDB");
                            return f.state.RecordStoreRoot + "/3.MDB";
                        },
                        false},
        StoreFolderCase{"record_database_through_a_bind_mount",
                        [](ImportFixture &f) {
                            records::CreatePatientAkteDatabase(f.state.RecordStoreRoot + "/3.MDB");
                            const std::string mounted = BindMount(f, f.state.RecordStoreRoot);
                            // Passes an empty result on as it is; with "/3.MDB" appended the test
                            // would no longer see that it has to skip.
                            return mounted.empty() ? mounted : mounted + "/3.MDB";
                        },
                        false},
        StoreFolderCase{"uncatalogued_file_in_the_store_through_a_bind_mount",
                        [](ImportFixture &f) {
                            // Has no entry in the record, so it is the folder and not a row that
                            // must protect it.
                            f.tmp.write("Daten/DATA/12/Liegengeblieben.pdf", "ohne Eintrag");
                            const std::string mounted = BindMount(f, f.folder());
                            return mounted.empty() ? mounted : mounted + "/Liegengeblieben.pdf";
                        },
                        false},
        StoreFolderCase{"profile_in_config",
                        [](ImportFixture &f) { return f.tmp.write("Daten/CONFIG/KATALOG.INI", "[Titel]\n"); }, false},
        StoreFolderCase{"workflow_file",
                        [](ImportFixture &f) { return f.tmp.write("Daten/WORKFLOW/Ereignisse.dat", "E"); }, false},
        StoreFolderCase{"audit_log",
                        [](ImportFixture &f) { return f.tmp.write("Daten/LOG/2026-02.jsonl", "{}\n"); }, false},
        StoreFolderCase{"record_folder_elsewhere_through_a_link",
                        [](ImportFixture &f) {
                            fs::create_directory_symlink(f.state.RecordStoreRoot, f.tmp.str() + "/Scan/Akten");
                            f.tmp.write("Daten/AKTEN/Notiz.pdf", "neben den Akten");
                            return f.tmp.str() + "/Scan/Akten/Notiz.pdf";
                        },
                        false},
        StoreFolderCase{"scan_folder_inside_the_data_root",
                        [](ImportFixture &f) { return f.tmp.write("Daten/SCAN/Befund.pdf", "gescannt"); }, true},
        StoreFolderCase{"file_directly_in_the_data_root",
                        [](ImportFixture &f) { return f.tmp.write("Daten/Befund.pdf", "abgelegt"); }, true}),
    [](const auto &info) { return std::string(info.param.label); });

// The place must be compared folder by folder; comparing plain text would take this file for part
// of the store and leave it undeleted.
TEST_F(Promise, DocumentBesideTheStoreWithTheSamePrefixIsStillOffered)
{
    // "<store>-Eingang" starts with the store's path but lies outside it.
    const std::string beside = tmp.write("Daten/DATA-Eingang/Befund.pdf", "%PDF-1.4 Befund\n");
    messages.answers.push_back(MsgAnswer::Yes);
    import::AddFiles(ctx, beside);
    EXPECT_EQ(questions(), 1u);
    EXPECT_FALSE(fs::exists(beside));
}

// --- Anything but an ordinary file is refused at once, by its name.

struct NotAFileCase
{
    const char *label;
    std::function<std::string(ImportFixture &)> make;
    // The German words with their article, just as they stand in the message.
    const char *kind;
    // True for the pipe, the one case in which opening the file could wait for another process.
    bool fifo;
};

class NotAnOrdinaryFile : public ImportFixture, public ::testing::WithParamInterface<NotAFileCase>
{
};

// Opening a pipe for reading normally blocks until a writer comes, so the kind of the file must be
// known before that. The refusal has to leave no row and no copy.
TEST_P(NotAnOrdinaryFile, IsRefusedWithoutWaitingAndNamed)
{
    const std::string path = GetParam().make(*this);
    // Should the filing wait on the pipe, a writer ends the wait after a while
    // and the test fails instead of hanging.
    std::atomic<bool> done{false}, hadToUnblock{false};
    // Waits at most 100 times 50 ms, about 5 seconds, and stops sooner once the filing has
    // returned.
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done && GetParam().fifo) {
            hadToUnblock = true;
            // With O_NONBLOCK this open fails at once if nobody is reading, so the watchdog cannot
            // hang itself. If the filing is waiting, the open succeeds and the close then gives it
            // an end of file.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    import::AddFiles(ctx, path);
    // Must precede the join; otherwise the thread would wait out its 5 seconds and report a
    // blockage that did not happen.
    done = true;
    // A thread still joinable when destroyed ends the program, and hadToUnblock is final only from
    // here on.
    watchdog.join();

    EXPECT_FALSE(hadToUnblock) << "the filing waited for a writer";
    ASSERT_EQ(messages.shown.size(), 1u);
    // The whole text is compared, with the path in it twice: once as the document, once in quotes
    // in the reason.
    EXPECT_EQ(messages.shown[0].text, "Die Datei " + path + " konnte nicht in die Akte kopiert werden: \"" + path
                                          + "\" ist keine gewöhnliche Datei, sondern " + GetParam().kind
                                          + "; abgelegt werden können nur gewöhnliche Dateien");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(FilesIn(folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAnOrdinaryFile,
    ::testing::Values(NotAFileCase{"fifo",
                                   [](ImportFixture &f) {
                                       const std::string p = f.tmp.str() + "/Scan/Befund-Pipe.pdf";
                                       ::mkfifo(p.c_str(), 0600);
                                       return p;
                                   },
                                   "eine benannte Pipe (FIFO)", true},
                      NotAFileCase{"folder",
                                   [](ImportFixture &f) {
                                       // A folder with a document's ending, so the name alone does
                                       // not give it away.
                                       const std::string p = f.tmp.str() + "/Scan/Ordner.pdf";
                                       fs::create_directories(p);
                                       return p;
                                   },
                                   "ein Ordner", false},
                      NotAFileCase{"device", [](ImportFixture &) { return std::string("/dev/null"); }, "ein Gerät",
                                   false},
                      NotAFileCase{"socket",
                                   [](ImportFixture &f) {
                                       const std::string p = f.tmp.str() + "/Scan/s.pdf";
                                       // It is bind that creates the socket file. The file stays
                                       // on disk when the descriptor is closed, so nothing listens
                                       // there while it is being filed.
                                       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                       sockaddr_un addr{};
                                       addr.sun_family = AF_UNIX;
                                       std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
                                       (void)!::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
                                       ::close(fd);
                                       return p;
                                   },
                                   "ein Socket", false}),
    [](const auto &info) { return std::string(info.param.label); });

// --- Temporaries of interrupted filings: this workstation's go as soon as
// their process has ended; the age rule stays for everyone else's.

struct TemporaryCase
{
    const char *label;
    // A function, so that the name is made when the test runs: the process of EndedPid has then
    // only just ended, and WorkstationName is asked at that time.
    std::function<std::string()> name;
    bool old;
    bool removed;
};

class TemporaryLeftover : public ImportFixture, public ::testing::WithParamInterface<TemporaryCase>
{
};

std::string HostName()
{
    // Zeroed, and one byte shorter in the call below, so the text is terminated even if the system
    // cuts a long name.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// Builds a name as an interrupted filing would leave it. Host "andere-station" and pid 4711 give
// the prefix and "andere-station-4711-0123456789abcdef"; an empty host gives the older form that
// starts with the pid. A host may contain hyphens itself, so the first one does not mark its end.
std::string Temporary(const std::string &host, long pid)
{
    return std::string(import::TemporaryPrefix) + (host.empty() ? "" : host + "-") + std::to_string(pid)
        + "-0123456789abcdef";
}

// The filing of an ordinary document is what triggers the sweep; that document must be filed
// whatever happens to the leftover.
TEST_P(TemporaryLeftover, IsRemovedOrKeptAsItsNameAndAgeSay)
{
    fs::create_directories(folder());
    const std::string path = tmp.write("Daten/DATA/12/" + GetParam().name(), std::string(4096, 'r'));
    // One minute past the age limit of 10 minutes; without this the file counts as just written.
    if (GetParam().old)
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(11));
    import::AddFiles(ctx, source);
    EXPECT_EQ(!fs::exists(path), GetParam().removed);
    EXPECT_EQ(rows().size(), 1u);
}

// For this workstation the process alone decides: ended goes though fresh, running stays though
// old. Pid 1 serves as a process of others that is sure to run. For other hosts, the clone and the
// older form the age alone decides; they carry a pid that has ended here, so a sweep that wrongly
// asked about it would remove the fresh ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryLeftover,
    ::testing::Values(
        TemporaryCase{"this_host_ended_process", [] { return Temporary(support::WorkstationName(), EndedPid()); },
                      false, true},
        TemporaryCase{"this_host_running_process", [] { return Temporary(support::WorkstationName(), 1); }, false,
                      false},
        TemporaryCase{"this_host_this_process", [] { return Temporary(support::WorkstationName(), ::getpid()); },
                      false, false},
        // A filing of this workstation that still runs (its question open
        // for an hour) keeps its copy, however old.
        TemporaryCase{"this_host_running_process_old", [] { return Temporary(support::WorkstationName(), 1); }, true,
                      false},
        TemporaryCase{"this_host_this_process_old", [] { return Temporary(support::WorkstationName(), ::getpid()); },
                      true, false},
        // A cloned workstation has the same host name but another machine
        // identity: its process may well run, so only the age rule applies.
        TemporaryCase{"clone_with_the_same_host_name_fresh",
                      [] { return Temporary(support::WorkstationNameOf(HostName(), ""), EndedPid()); }, false, false},
        TemporaryCase{"other_host_fresh", [] { return Temporary("andere-station", EndedPid()); }, false, false},
        TemporaryCase{"other_host_old", [] { return Temporary("andere-station", EndedPid()); }, true, true},
        TemporaryCase{"old_form_fresh", [] { return Temporary("", EndedPid()); }, false, false},
        TemporaryCase{"old_form_old", [] { return Temporary("", EndedPid()); }, true, true}),
    [](const auto &info) { return std::string(info.param.label); });

// A filing ended after its copy was named and before its entry was
// committed leaves the temporary name beside the final one; the next filing
// removes the copy unless an entry names it.
TEST_F(Promise, ACopyNamedButNeverEnteredGoesWithItsTemporary)
{
    fs::create_directories(folder());
    const std::string orphan = tmp.write("Daten/DATA/12/202601010000000_Alt.pdf", "nie eingetragen");
    const std::string temp = folder() + "/" + Temporary(support::WorkstationName(), EndedPid());
    // A hard link gives the same file two names, which is the state between giving the copy its
    // final name and removing the temporary one. The sweep can recognise the pair by it.
    ASSERT_EQ(::link(orphan.c_str(), temp.c_str()), 0);
    import::AddFiles(ctx, source);
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_FALSE(fs::exists(temp));
    // What remains is exactly the new document's copy.
    EXPECT_EQ(Names(folder()), std::vector<std::string>{storedName()});
}

// The counterpart to the test before: the same pair of names, but a row names the copy, so only
// the temporary name may go.
TEST_F(Promise, ACopyWhoseEntryWasCommittedStaysWhenItsTemporaryGoes)
{
    import::AddFiles(ctx, source);
    ASSERT_EQ(rows().size(), 1u);
    const std::string stored = folder() + "/" + storedName();
    const std::string temp = folder() + "/" + Temporary(support::WorkstationName(), EndedPid());
    ASSERT_EQ(::link(stored.c_str(), temp.c_str()), 0);
    // Different content, so that no question about a duplicate interrupts the second filing.
    source = tmp.write("Scan/Zweites.pdf", "ein anderes Dokument");
    // Moves the clock on, giving the second document a stamp of its own.
    clock.now += std::chrono::seconds(1);
    import::AddFiles(ctx, source);
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(Promise, TemporaryNameCarriesHostAndPid)
{
    source = tmp.write("Scan/Befund.pdf", std::string(3u << 20, 'x'));
    // Fails at 2 of 3 MiB, when the temporary has been created and is partly written.
    files.failAfterBytes = 2u << 20;
    std::vector<std::string> atFailure;
    // The names are taken at the moment of failure, because the filing removes its temporary
    // afterwards.
    files.onFailure = [&] { atFailure = Names(folder()); };
    import::AddFiles(ctx, source);

    ASSERT_EQ(atFailure.size(), 1u);
    std::string host;
    long pid = 0;
    // Host and pid are filled by this call, so the test ends here if the name cannot be taken
    // apart.
    ASSERT_TRUE(import::ParseTemporaryName(atFailure[0], host, pid)) << atFailure[0];
    EXPECT_EQ(host, support::WorkstationName());
    EXPECT_EQ(pid, static_cast<long>(::getpid()));
}

// --- The copy keeps its temporary name until its entry is written: a filing
// that ends anywhere before (the question may stay open for hours) leaves
// only a temporary, which the sweep clears, never a complete copy without entry.

bool IsTemporary(const std::string &name)
{
    return name.rfind(import::TemporaryPrefix, 0) == 0;
}

// Files the same document twice and looks into the folder while the second filing waits for an
// answer.
TEST_F(Promise, TheCopyIsOnlyATemporaryWhileTheDuplicateQuestionIsOpen)
{
    import::AddFiles(ctx, source);
    ASSERT_EQ(rows().size(), 1u);
    std::vector<std::string> whileAsked;
    messages.onShow = [&](const std::string &text) {
        if (text.rfind("Dieses Dokument ist bereits", 0) == 0)
            whileAsked = Names(folder());
    };
    // Ja files the duplicate, Nein keeps the source.
    messages.answers = {MsgAnswer::Yes, MsgAnswer::No};
    clock.now += std::chrono::seconds(1);
    import::AddFiles(ctx, source);

    // The temporary is expected first and the earlier copy second, so these checks depend on the
    // order in which Names lists the folder.
    ASSERT_EQ(whileAsked.size(), 2u);
    EXPECT_TRUE(IsTemporary(whileAsked[0])) << whileAsked[0];
    EXPECT_EQ(whileAsked[1], storedName()) << "the earlier copy";
    EXPECT_EQ(rows().size(), 2u);
}

// Named inside the entry's transaction: when the copy gets its name, the
// record database is open and its write lock taken, so no other writer gets
// in between and a failure of the database leaves a temporary only.
TEST_F(Promise, TheCopyIsNamedOnlyInsideTheEntrysTransaction)
{
    // Both start as false, so the test also fails if the hook below is never called.
    bool lockedWhenNamed = false;
    bool finalNameFree = false;
    files.beforePlace = [&] {
        finalNameFree = !fs::exists(folder() + "/" + storedName());
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((state.RecordStoreRoot + "/12.MDB").c_str(), &db), SQLITE_OK);
        // A second connection asks for the write lock. SQLITE_BUSY shows that the filing holds it
        // already, and a new connection has no waiting time set, so the answer comes at once.
        lockedWhenNamed = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
        // Gives the lock back should it have been granted, so that the filing can go on; after
        // SQLITE_BUSY there is no transaction and the error is of no interest.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    import::AddFiles(ctx, source);
    EXPECT_TRUE(finalNameFree);
    EXPECT_TRUE(lockedWhenNamed);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(Names(folder()), std::vector<std::string>{storedName()});
}

// Another workstation may clear a temporary older than 10 minutes while a
// question stays open that long: the filing says so, files nothing and keeps the source.
TEST_F(Promise, ACopyClearedWhileTheQuestionWasOpenIsReportedAndFilesNothing)
{
    import::AddFiles(ctx, source);
    ASSERT_EQ(rows().size(), 1u);
    // Plays the other workstation: while the question about the duplicate is open, it removes the
    // temporaries and leaves the earlier copy alone.
    messages.onShow = [&](const std::string &text) {
        if (text.rfind("Dieses Dokument ist bereits", 0) == 0)
            for (const auto &name : Names(folder()))
                if (IsTemporary(name))
                    fs::remove(folder() + "/" + name);
    };
    messages.answers = {MsgAnswer::Yes};
    clock.now += std::chrono::seconds(1);
    import::AddFiles(ctx, source);
    // The question comes first and the report last, hence back() for the text.
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_TRUE(Contains(messages.shown.back().text, "konnte nicht in die Akte kopiert werden: die Kopie wurde "
                                                     "während der Rückfrage als Überbleibsel"))
        << messages.shown.back().text;
    // The row and the copy left are those of the first filing; the second added neither.
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(Names(folder()), std::vector<std::string>{storedName()});
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(Promise, ACopyThatCannotBeNamedTakesItsEntryBackAndLeavesNothing)
{
    // Lets the copy itself succeed and makes just the last step, giving it the final name, fail
    // with EACCES.
    files.failOp = "PlaceWithoutReplacing";
    files.failError = EACCES;
    import::AddFiles(ctx, source);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Die Datei " + source
                                          + " konnte nicht in die Akte kopiert werden: der Zugriff wurde verweigert ("
                                          + std::strerror(EACCES) + ")");
    // The copy is named inside the entry's transaction, so the failure takes back a row that was
    // not yet committed.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(Names(folder()).empty());
    EXPECT_TRUE(fs::exists(source));
}

// --- The stored name, case by case.

struct FitCase
{
    const char *label;
    std::string folder;
    std::string name;
    // The limits of FILE and of Quelle in characters; the name has to satisfy both.
    int32_t fileLimit, sourceLimit;
    // Without a value where not even the shortest form fits; a reason must then be given.
    std::optional<std::string> expected;
};

class StoredName : public ::testing::TestWithParam<FitCase>
{
};

TEST_P(StoredName, KeepsStampExtensionAndBothEndsOfTheName)
{
    const auto &c = GetParam();
    // The stamp "2026" takes 5 characters with its underscore. The last argument turns the path of
    // the copy into Quelle; here it returns it unchanged, so folder, slash and name count in full.
    const auto fit = import::FitStoredName(c.folder, "2026", c.name, c.fileLimit, c.sourceLimit,
                                           [](const std::string &p) { return p; });
    EXPECT_EQ(fit.name, c.expected);
    // Name and reason exclude each other: there is a reason exactly when there is no name.
    EXPECT_EQ(fit.reason.empty(), c.expected.has_value()) << fit.reason;
}

// With limit 14, 5 go to the stamp, 4 to ".pdf" and 5 to "ab~ij". With a Quelle limit of 20,
// "/dddd/" takes 6 and leaves the same 14. At 11 just "a~" remains, the shortest form. The last
// two fail since the folder has 24 characters for a limit of 20, and the extension 17 for a limit
// of 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredName,
    ::testing::Values(FitCase{"fits_whole", "/d", "Befund.pdf", 150, 255, "2026_Befund.pdf"},
                      FitCase{"file_limit", "/d", "abcdefghij.pdf", 14, 255, "2026_ab~ij.pdf"},
                      FitCase{"source_limit", "/dddd", "abcdefghij.pdf", 150, 20, "2026_ab~ij.pdf"},
                      FitCase{"umlauts_count_as_one", "/d", "äöüäöüäöü.txt", 14, 255, "2026_äö~öü.txt"},
                      FitCase{"no_extension", "/d", "abcdefghij", 10, 255, "2026_ab~ij"},
                      FitCase{"leading_dot_is_no_extension", "/d", ".abcdefghij", 10, 255, "2026_.a~ij"},
                      FitCase{"shortest_form", "/d", "abcdefghij.pdf", 11, 255, "2026_a~.pdf"},
                      FitCase{"folder_too_long", "/ordner-mit-langem-namen", "abc.pdf", 150, 20, std::nullopt},
                      FitCase{"extension_too_long", "/d", "a.abcdefghijklmnop", 12, 255, std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace importtest
