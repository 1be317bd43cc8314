// pellidor-admin check on stores built here: one kind of fault per case.

#include "fakes/TempDir.h"
#include "records/Checksums.h"
#include "records/RecordStore.h"
#include "support/Sha256.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Runs the admin program as a child process against a small data root in a temporary directory and
// compares its exit code and printed findings with what was done to that root. A test builds a
// Store, may damage it, then calls Check; FindingLines separates the findings from the summary.
// Exit code 0 is expected for a store with nothing to report and 1 as soon as there is a finding.
// An exit code of -1 means that the child could not be started or did not end by itself.
struct CheckRun
{
    int exitCode = -1;
    std::string out;
};

CheckRun Check(const fakes::TempDir &tmp, const std::string &root, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{PELLIDOR_ADMIN, "--data-root", root, "check"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of args, so args must not change between here and
    // execv.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Lies beside the data root, not in it, so the check does not come across its own output. A
    // second run in the same test overwrites it.
    const std::string out = (tmp.path() / "check.out").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit keeps the forked copy of the test program from running its exit handlers and
        // flushing inherited buffers. 127 differs from both codes the tests expect, so a failed
        // start cannot pass for a result.
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(127);
        // execv does not search PATH, so PELLIDOR_ADMIN has to be a path to the program. Only
        // standard output is redirected; error output goes wherever the test's own goes.
        execv(argv[0], argv.data());
        _exit(127);
    }
    CheckRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = tmp.read("check.out");
    return run;
}

// A practice with three filed documents of patient 12345 (block 12), one of
// them filed before checksums existed.
class Store
{
public:
    explicit Store(const fakes::TempDir &tmp) : root(tmp.str() + "/Daten")
    {
        fs::create_directories(root + "/CONFIG");
        fs::create_directories(root + "/AKTEN");
        fs::create_directories(root + "/DATA/12");
        std::ofstream(root + "/CONFIG/STDCONF.INI") << "[PATH]\nAKTEN={APPPATH}/AKTEN\nDATA={apppath}/DATA\n";
        // The order of these calls matters: the tests expect the documents as "Eintrag 1", 2 and
        // 3.
        file("20261231_a.pdf", "erstes Dokument", true);
        // 31 bytes long, since "ä" takes two in UTF-8; the truncated_copy case expects this number
        // in the message.
        file("20261232_b.pdf", "zweites Dokument, etwas länger", true);
        file("20261233_alt.pdf", "vor den Prüfsummen abgelegt", false);
    }

    // Writes the document first and hashes it from disk, so the recorded checksum and size
    // describe the bytes really there. Without withChecksum the callback reports success and
    // records nothing, which leaves an entry like those from before checksums existed.
    void file(const std::string &name, const std::string &content, bool withChecksum)
    {
        const std::string path = root + "/DATA/12/" + name;
        std::ofstream(path, std::ios::binary) << content;
        records::AkteEntry e;
        e.APatId = 12345;
        e.ATitle = name;
        e.File = name;
        e.Source = "{APPPATH}/DATA/12/" + name;
        records::DocumentChecksum sum;
        uint64_t size = 0;
        support::Sha256OfFile(path, sum.sha256, size);
        sum.size = size;
        const int32_t id = records::AddAkte(
            root + "/AKTEN", e, nullptr, std::chrono::year_month_day{}, nullptr,
            [&](records::Database &db, int64_t newId, std::string *error) {
                return !withChecksum || records::RecordChecksum(db, newId, sum, error);
            });
        // ASSERT_ macros need a function returning void, and a failure leaves only this function:
        // the constructor and the test go on.
        ASSERT_GT(id, 0);
    }
    std::string doc(const std::string &name) const { return root + "/DATA/12/" + name; }
    std::string db() const { return root + "/AKTEN/12.MDB"; }

    std::string root;
};

// Every line but the summary counts as a finding, so an unexpected message on standard output
// fails the tests as well. rfind with position 0 only tests whether the line starts with the text.
std::vector<std::string> FindingLines(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Geprüft:", 0) != 0)
            lines.push_back(line);
    return lines;
}

TEST(Check, ASoundStoreHasNoFindings)
{
    fakes::TempDir tmp;
    Store store(tmp);
    std::ofstream(store.root + "/DATA/.keep") << "";
    // Whole logs of both forms, and a file of the folder that is no log.
    fs::create_directories(store.root + "/LOG");
    std::ofstream(store.root + "/LOG/2026-02.jsonl") << "{\"time\":\"2026-02-01T08:00:00.000Z\"}\n";
    // The empty line between the two entries must not be reported.
    std::ofstream(store.root + "/LOG/2026-03-empfang-0123456789ab.jsonl")
        << "{\"time\":\"2026-03-01T08:00:00.000Z\"}\n\n{\"time\":\"2026-03-01T08:00:01.000Z\"}\n";
    std::ofstream(store.root + "/LOG/notizen.txt") << "irgendwas";
    const CheckRun run = Check(tmp, store.root);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(FindingLines(run.out), std::vector<std::string>{});
    // Three entries but two documents read, matching the two that were filed with a checksum.
    EXPECT_NE(run.out.find("Geprüft: 1 Aktendatenbanken, 3 Einträge, 2 Dokumente gelesen. Keine Befunde."),
              std::string::npos)
        << run.out;
}

struct Fault
{
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char *name;
    std::function<void(Store &)> make;
    // Given relative to the data root, whose path the test puts in front.
    const char *where;   // start of the finding's line
    const char *what;    // part of it
};

class CheckFault : public testing::TestWithParam<Fault>
{
};

TEST_P(CheckFault, IsFoundAndNamed)
{
    fakes::TempDir tmp;
    Store store(tmp);
    GetParam().make(store);
    const CheckRun run = Check(tmp, store.root);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    const auto lines = FindingLines(run.out);
    // Exactly one line: a fault must not draw further findings after it. As an ASSERT it also
    // protects the access to lines[0] below.
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0].rfind(store.root + GetParam().where, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().what), std::string::npos) << lines[0];
    EXPECT_NE(run.out.find("1 Befunde."), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckFault,
    testing::Values(
        Fault{"missing_copy", [](Store &s) { fs::remove(s.doc("20261231_a.pdf")); }, "/AKTEN/12.MDB, Eintrag 1: ",
              "die abgelegte Datei fehlt: "},
        Fault{"missing_copy_without_checksum", [](Store &s) { fs::remove(s.doc("20261233_alt.pdf")); },
              "/AKTEN/12.MDB, Eintrag 3: ", "die abgelegte Datei fehlt"},
        Fault{"truncated_copy", [](Store &s) { fs::resize_file(s.doc("20261232_b.pdf"), 10); },
              "/AKTEN/12.MDB, Eintrag 2: ", "10 statt 31 Bytes"},
        Fault{"changed_byte",
              [](Store &s) {
                  // Opening for both reading and writing keeps the content. The 'e' at offset 5
                  // becomes 'X' and the length stays 31, so only the checksum can reveal the
                  // change.
                  std::fstream f(s.doc("20261232_b.pdf"), std::ios::in | std::ios::out | std::ios::binary);
                  f.seekp(5);
                  f.put('X');
              },
              "/AKTEN/12.MDB, Eintrag 2: ", "weicht von der Prüfsumme ab"},
        Fault{"orphan", [](Store &s) { std::ofstream(s.doc("20261240_fremd.pdf")) << "x"; }, "/DATA/12: ",
              "Datei ohne Eintrag: "},
        Fault{"temporary", [](Store &s) { std::ofstream(s.doc(".pellidor-tmp-123-abc")) << "x"; }, "/DATA/12: ",
              "temporäre Datei einer abgebrochenen Ablage"},
        Fault{"log_line_glued_to_the_next",
              [](Store &s) {
                  fs::create_directories(s.root + "/LOG");
                  // The first entry breaks off inside a word and the next follows on the same
                  // line. The line does end in a newline, so the finding has to come from its
                  // content.
                  std::ofstream(s.root + "/LOG/2026-03-empfang-0123456789ab.jsonl")
                      << "{\"time\":\"2026-03-07T12:05:04.012Z\",\"wo{\"time\":\"2026-03-07T12:06:00.000Z\"}\n";
              },
              "/LOG/2026-03-empfang-0123456789ab.jsonl: ", "Zeile 1 ist kein ganzer Protokolleintrag"},
        Fault{"log_of_the_older_form_cut_short",
              [](Store &s) {
                  fs::create_directories(s.root + "/LOG");
                  // The second line is both cut short and without a newline, yet only the missing
                  // line end may be reported, with the line's number 2.
                  std::ofstream(s.root + "/LOG/2026-02.jsonl") << "{\"time\":\"2026-02-01T08:00:00.000Z\"}\n{\"ti";
              },
              "/LOG/2026-02.jsonl: ", "die letzte Zeile (2) hat kein Zeilenende"},
        Fault{"log_replaced_by_a_fifo",
              [](Store &s) {
                  // Opening a fifo to read normally waits for a writer, and none exists here. The
                  // check has to notice the file type without such a wait, or Check would hang in
                  // waitpid.
                  fs::create_directories(s.root + "/LOG");
                  ::mkfifo((s.root + "/LOG/2026-03-empfang-0123456789ab.jsonl").c_str(), 0666);
              },
              "/LOG/2026-03-empfang-0123456789ab.jsonl: ", "keine gewöhnliche Datei"},
        Fault{"scan_filed_but_not_moved_out_of_the_inbox",
              [](Store &s) {
                  // Appended, so that the [PATH] section written by Store stays. The folder ends
                  // in a slash here and has none in the next case; the expected path contains a
                  // single slash either way.
                  std::ofstream(s.root + "/CONFIG/STDCONF.INI", std::ios::app)
                      << "[EINGANG]\nOrdner=" << s.root << "/Scans/\n";
                  const std::string held = s.root + "/Scans/in-arbeit/ws-a/4711-99/.nicht-verschoben-12345_"
                                                    "0f0e0d0c-0b0a-4908-8706-050403020100_1";
                  fs::create_directories(held);
                  std::ofstream(held + "/Scan.pdf") << "%PDF-1.4\n%%EOF\n";
              },
              "/Scans/in-arbeit/ws-a/4711-99/.nicht-verschoben-", "nicht aus dem Scan-Eingang verschoben werden konnte"},
        Fault{"scan_whose_filing_did_not_end_in_a_users_inbox",
              [](Store &s) {
                  fs::create_directories(s.root + "/CONFIG/USER");
                  // This inbox is named only in a user's settings, so the finding appears only if
                  // the check reads those as well as STDCONF.INI.
                  std::ofstream(s.root + "/CONFIG/USER/anna.INI") << "[EINGANG]\nOrdner=" << s.root << "/Anna\n";
                  const std::string held = s.root + "/Anna/in-arbeit/ws-b/4711-99/.ablage-12345_"
                                                    "0f0e0d0c-0b0a-4908-8706-050403020100";
                  fs::create_directories(held);
                  std::ofstream(held + "/Scan.pdf") << "%PDF-1.4\n%%EOF\n";
              },
              "/Anna/in-arbeit/ws-b/4711-99/.ablage-", "dessen Ablage nicht zu Ende kam"},
        Fault{"database_temporary", [](Store &s) { std::ofstream(s.db() + ".new-0123456789ab") << "x"; },
              "/AKTEN/12.MDB.new-", "temporäre Datei"},
        Fault{"damaged_database",
              [](Store &s) {
                  // Garbage over the table's data page, header left intact.
                  std::fstream f(s.db(), std::ios::in | std::ios::out | std::ios::binary);
                  f.seekg(0, std::ios::end);
                  const auto size = static_cast<long>(f.tellg());
                  // Begins at the second block of 4096 bytes and leaves the first 8 bytes of each
                  // block alone. In a file of 12288 bytes the garbage goes to offsets 4104 and
                  // 8200.
                  for (long at = 4096; at < size; at += 4096) {
                      f.seekp(at + 8);
                      f << std::string(200, '\xA5');
                  }
              },
              "/AKTEN/12.MDB: ", "Datenbank"}),
    [](const testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

TEST(Check, RecordChecksumsAddsOnlyMissingOnesAndChangesNothingElse)
{
    fakes::TempDir tmp;
    Store store(tmp);
    // Compared after the first run to show that recording a checksum leaves the document itself
    // untouched.
    const auto before = fs::last_write_time(store.doc("20261233_alt.pdf"));
    const CheckRun first = Check(tmp, store.root, {"--record-checksums"});
    EXPECT_EQ(first.exitCode, 0) << first.out;
    // One, because only the third document was filed without a checksum.
    EXPECT_NE(first.out.find("1 Prüfsummen nachgetragen"), std::string::npos) << first.out;
    EXPECT_EQ(fs::last_write_time(store.doc("20261233_alt.pdf")), before);

    // From now on a changed byte in the older copy is found as well.
    std::fstream f(store.doc("20261233_alt.pdf"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    // Replaces the small 'v' at the start, so the size stays the same and only the newly recorded
    // checksum can show the difference.
    f.put('V');
    // Without closing, the byte could still sit in the stream's buffer while the second check
    // reads the file.
    f.close();
    const CheckRun second = Check(tmp, store.root);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.out.find("Eintrag 3: der Inhalt der Datei weicht von der Prüfsumme ab"), std::string::npos)
        << second.out;
}

// The removed document is the only one lacking a checksum, so the count falls from 1 to 0, and the
// missing file is still a finding with exit code 1.
TEST(Check, AMissingCopyGetsNoChecksumRecorded)
{
    fakes::TempDir tmp;
    Store store(tmp);
    fs::remove(store.doc("20261233_alt.pdf"));
    const CheckRun run = Check(tmp, store.root, {"--record-checksums"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("0 Prüfsummen nachgetragen"), std::string::npos) << run.out;
}

} // namespace
