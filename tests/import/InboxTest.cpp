/*
 * Runs the scan inbox against a real temporary folder and follows documents through it: Poll lists
 * what is ready, ClaimNext moves one document into the claim folder, and GiveBack, MoveOutFiled or
 * a later Open settles that claim. A test that uses an Inbox prepares files and settings first and
 * calls Open before it polls or claims. The clock reading is an argument of Poll and ClaimNext, so
 * still times can be stepped through by hand. Workstations are played by host names such as
 * "ws-a", and processes that end or compete by forked children, which report back through their
 * exit status and the files they leave.
 */
#include "import/Inbox.h"

#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using import::Inbox;
using import::InboxSettings;
using Steady = std::chrono::steady_clock;

namespace {

// The tests' model of a complete PDF: header first, end marker last. The final line is 6 bytes
// long, and the truncated case further down relies on that when it cuts off 7.
const std::string WholePdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// googletest builds a new fixture object for every test, so settings changed in one test do not
// reach the next. The folder's initialiser reads tmp, so tmp has to stay declared before it.
class InboxTest : public ::testing::Test
{
protected:
    fakes::TempDir tmp;
    std::string folder = tmp.str() + "/Eingang";
    InboxSettings settings;

    void SetUp() override
    {
        fs::create_directories(folder);
        settings.folder = folder;
        // Without a still time a whole document is ready at the very first Poll or ClaimNext. A
        // test about waiting has to set its own value before it builds the Inbox.
        settings.stillSeconds = 0;
    }
    // The name is relative to the inbox folder. The returned value serves callers as the file's
    // full path, for setting its time or appending to it.
    std::string put(const std::string &name, const std::string &content)
    {
        return tmp.write("Eingang/" + name, content);
    }
    // Looks at the top level only, so a document that has moved into the claim folder or into
    // "erledigt" no longer counts. Directory order is unspecified, hence the sort before the names
    // are compared.
    std::vector<std::string> inboxFiles() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Puts seven names that must be passed over beside two that must be offered, all with the same
// whole content, so only the name can decide.
TEST_F(InboxTest, HiddenTemporaryAndListedNamesAreNeverOffered)
{
    // Each question mark stands for exactly one character: SCAN_01.pdf matches and is ignored,
    // while SCAN_001.pdf has one digit too many and is offered.
    settings.ignore = {"*.xml", "SCAN_??.pdf"};
    // Covers a leading dot, a leading tilde and the temporary endings. "Befund.PART" shows that
    // upper case does not get an ending past the filter.
    for (const char *name : {".Befund.pdf", "~Befund.pdf", "Befund.tmp", "Befund.PART", "Befund.pdf.part",
                             "meta.xml", "SCAN_01.pdf"})
        put(name, WholePdf);
    put("Befund.pdf", WholePdf);
    put("SCAN_001.pdf", WholePdf);
    Inbox inbox(settings, "ws-a");
    ASSERT_TRUE(inbox.Open(nullptr));
    auto ready = inbox.Poll(Steady::now());
    std::sort(ready.begin(), ready.end());
    EXPECT_EQ(ready, (std::vector<std::string>{"Befund.pdf", "SCAN_001.pdf"}));
}

// Readiness depends on the content here, since the still time is zero: a format with a
// recognisable end must show that end. A type without one, such as the text file, is ready as it
// stands.
TEST_F(InboxTest, DocumentThatIsNotWholeIsNotReady)
{
    struct Case
    {
        const char *name;
        std::string content;
        bool ready;
    };
    // The explicit lengths 4 and 8 keep the signatures whole even where they contain zero bytes,
    // which would otherwise end the string early. In halb.tif the header points to a directory at
    // offset 4096, far beyond the file's 108 bytes. Cutting 7 bytes from the PDF removes its end
    // marker and the line break before it.
    const std::vector<Case> cases = {
        {"ganz.pdf", WholePdf, true},
        {"abgeschnitten.pdf", WholePdf.substr(0, WholePdf.size() - 7), false},
        {"leer.pdf", "", false},
        {"ganz.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x') + "\xFF\xD9", true},
        {"halb.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2000, 'x'), false},
        {"ganz.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'x') + "IEND\xAE\x42\x60\x82", true},
        {"halb.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'x'), false},
        {"halb.tif", std::string("II*\0\x00\x10\x00\x00", 8) + std::string(100, 'x'), false},
        {"brief.txt", "Hallo", true},
    };
    for (const Case &c : cases)
        put(c.name, c.content);
    Inbox inbox(settings, "ws-a");
    ASSERT_TRUE(inbox.Open(nullptr));
    const auto ready = inbox.Poll(Steady::now());
    for (const Case &c : cases)
        EXPECT_EQ(std::find(ready.begin(), ready.end(), c.name) != ready.end(), c.ready) << c.name;
    // Nine files less the four that are ready leaves five: the cut and the empty PDF and the half
    // JPEG, PNG and TIFF. They are counted as waiting, not dropped.
    EXPECT_EQ(inbox.Waiting(), 5u);
}

// A scanner writing page by page: the file grows between two looks and is
// offered only after it held still for the still time.
TEST_F(InboxTest, GrowingScanIsOfferedOnlyOnceItHoldsStill)
{
    settings.stillSeconds = 2;
    const std::string path = put("Scan.pdf", "%PDF-1.4\n");
    Inbox inbox(settings, "ws-a");
    ASSERT_TRUE(inbox.Open(nullptr));
    // Later looks are this reading plus a number of seconds, so the still time passes without the
    // test waiting for it.
    const auto t0 = Steady::now();
    std::ofstream scanner(path, std::ios::app);
    for (int page = 1; page <= 4; ++page) {
        scanner << "page " << page << "\n" << std::flush;
        // The looks come at 3, 6, 9 and 12 seconds, each more than the still time of 2 after the
        // last. Only the growth in between keeps the scan from being offered, because each change
        // starts the wait anew.
        EXPECT_TRUE(inbox.Poll(t0 + std::chrono::seconds(page * 3)).empty()) << "page " << page;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    scanner << "%%EOF\n" << std::flush;
    scanner.close();
    // The look at 20 seconds is the first to see the end marker, so stillness counts from there
    // and not from the time of writing: 21 is one second in, 22 reaches the two seconds.
    EXPECT_TRUE(inbox.Poll(t0 + std::chrono::seconds(20)).empty());
    EXPECT_TRUE(inbox.Poll(t0 + std::chrono::seconds(21)).empty()) << "one second is not the still time";
    EXPECT_EQ(inbox.Poll(t0 + std::chrono::seconds(22)), std::vector<std::string>{"Scan.pdf"});
}

// The order of claiming follows the modification time, not the order in which the files were
// written.
TEST_F(InboxTest, OldestIsClaimedFirstAndAClaimedDocumentLeavesTheFolder)
{
    const std::string later = put("b.pdf", WholePdf);
    const std::string earlier = put("a-spaeter-im-alphabet.pdf", WholePdf);
    // Both times are set explicitly, since two files written one after the other could carry
    // nearly equal stamps. The file written second becomes the older one, two hours against one.
    fs::last_write_time(later, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(earlier, fs::file_time_type::clock::now() - std::chrono::hours(2));
    Inbox inbox(settings, "ws-a");
    ASSERT_TRUE(inbox.Open(nullptr));
    auto claimed = inbox.ClaimNext(Steady::now());
    ASSERT_TRUE(claimed);
    EXPECT_EQ(Inbox::InboxName(*claimed), "a-spaeter-im-alphabet.pdf");
    // The claim is a move: the claimed path lies directly in this inbox's own claim folder, and
    // the original name is recovered from it by InboxName.
    EXPECT_EQ(fs::path(*claimed).parent_path().string(), inbox.ClaimFolder());
    EXPECT_EQ(inboxFiles(), std::vector<std::string>{"b.pdf"});
}

// A given back document stays put for as long as the same Inbox object lives; otherwise a caller
// looping over ClaimNext would receive it again and again. The memory belongs to the object, so a
// new Inbox starts without it.
TEST_F(InboxTest, GivenBackUnchangedAndNotOfferedAgainInThisRun)
{
    put("a.pdf", WholePdf);
    Inbox inbox(settings, "ws-a");
    ASSERT_TRUE(inbox.Open(nullptr));
    auto claimed = inbox.ClaimNext(Steady::now());
    ASSERT_TRUE(claimed);
    EXPECT_EQ(inbox.GiveBack(*claimed), "");
    EXPECT_EQ(tmp.read("Eingang/a.pdf"), WholePdf);
    EXPECT_FALSE(inbox.ClaimNext(Steady::now()));
    // The next run sees it again.
    Inbox next(settings, "ws-a");
    ASSERT_TRUE(next.Open(nullptr));
    EXPECT_TRUE(next.ClaimNext(Steady::now()));
}

// Giving back must not overwrite a scan that arrived under the same name during the claim. The
// returning document takes a numbered name, and both contents survive.
TEST_F(InboxTest, GivenBackBesideADocumentThatTookItsName)
{
    put("a.pdf", WholePdf);
    Inbox inbox(settings, "ws-a");
    ASSERT_TRUE(inbox.Open(nullptr));
    auto claimed = inbox.ClaimNext(Steady::now());
    ASSERT_TRUE(claimed);
    // Only possible because the claim has already moved the first a.pdf away; this creates a
    // second, different file.
    put("a.pdf", "neuer Scan");
    EXPECT_EQ(inbox.GiveBack(*claimed), "");
    EXPECT_EQ(tmp.read("Eingang/a.pdf"), "neuer Scan");
    EXPECT_EQ(tmp.read("Eingang/a (2).pdf"), WholePdf);
}

// Shows both ends of a filed document: without keepDone the claimed file is removed, with it the
// file moves below "erledigt". An empty string from MoveOutFiled means success.
TEST_F(InboxTest, FiledDocumentIsDeletedOrMovedIntoTheMonthOfDone)
{
    put("a.pdf", WholePdf);
    put("b.pdf", WholePdf);
    Inbox deleting(settings, "ws-a");
    ASSERT_TRUE(deleting.Open(nullptr));
    auto a = deleting.ClaimNext(Steady::now());
    ASSERT_TRUE(a);
    EXPECT_EQ(deleting.MoveOutFiled(*a, std::chrono::system_clock::now()), "");
    EXPECT_FALSE(fs::exists(*a));

    settings.keepDone = true;
    Inbox keeping(settings, "ws-b");
    ASSERT_TRUE(keeping.Open(nullptr));
    auto b = keeping.ClaimNext(Steady::now());
    ASSERT_TRUE(b);
    std::tm march{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 give March 2026 and the folder
    // "2026-03". The folder follows the time passed in, not the current date. Noon on the 9th
    // keeps the month the same in every time zone.
    march.tm_year = 126;
    march.tm_mon = 2;
    march.tm_mday = 9;
    march.tm_hour = 12;
    EXPECT_EQ(keeping.MoveOutFiled(*b, std::chrono::system_clock::from_time_t(std::mktime(&march))), "");
    EXPECT_EQ(tmp.read("Eingang/erledigt/2026-03/b.pdf"), WholePdf);
    EXPECT_TRUE(inboxFiles().empty());
}

// A process that ended while it held a claim (killed, power cut): its
// document is back in the inbox at the next start on that host.
TEST_F(InboxTest, ClaimOfAnEndedProcessReturnsAtTheNextStart)
{
    put("a.pdf", WholePdf);
    // SIGKILL lets no destructor or cleanup run in the child, so the claim is left exactly as a
    // crash would leave it.
    pid_t child = ::fork();
    if (child == 0) {
        Inbox inbox(settings, "ws-a");
        if (!inbox.Open(nullptr) || !inbox.ClaimNext(Steady::now()))
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells the intended kill apart from the early exit with 1, which would mean that the child
    // never held a claim. The wait before it also reaps the child, so its process id is free when
    // ProcessAlive is asked.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(inboxFiles().empty()) << "claimed by the killed process";
    EXPECT_FALSE(import::ProcessAlive(import::ProcessTag(child)));

    Inbox next(settings, "ws-a");
    ASSERT_TRUE(next.Open(nullptr));
    EXPECT_EQ(inboxFiles(), std::vector<std::string>{"a.pdf"});
    EXPECT_EQ(tmp.read("Eingang/a.pdf"), WholePdf);
}

// Places a claim by hand under the host folder of ws-b. Only its age can decide its return, as
// ws-a cannot look up a process of another machine.
TEST_F(InboxTest, AnotherHostsClaimReturnsOnlyWhenOlderThanTheClaimAge)
{
    tmp.write("Eingang/in-arbeit/ws-b/4242-1/a.pdf", WholePdf);
    // The planted file is seconds old at most, far below 3600, so it stays claimed. With the limit
    // at 0 the same file counts as old enough and returns.
    settings.claimAgeSeconds = 3600;
    {
        Inbox young(settings, "ws-a");
        ASSERT_TRUE(young.Open(nullptr));
        EXPECT_TRUE(inboxFiles().empty()) << "a process on another host cannot be asked; its claim is young";
    }
    settings.claimAgeSeconds = 0;
    Inbox old(settings, "ws-a");
    ASSERT_TRUE(old.Open(nullptr));
    EXPECT_EQ(inboxFiles(), std::vector<std::string>{"a.pdf"});
}

// Open fails with false and a reason in German, one for an empty folder setting and another for a
// path that does not exist. Callers that do not want the reason pass nullptr.
TEST_F(InboxTest, NoFolderConfiguredOrReachableIsSaidInGerman)
{
    std::string reason;
    Inbox none(InboxSettings{}, "ws-a");
    EXPECT_FALSE(none.Open(&reason));
    EXPECT_NE(reason.find("kein Scan-Eingang eingerichtet"), std::string::npos) << reason;
    settings.folder = tmp.str() + "/fehlt";
    Inbox missing(settings, "ws-a");
    EXPECT_FALSE(missing.Open(&reason));
    EXPECT_NE(reason.find("kein erreichbarer Ordner"), std::string::npos) << reason;
}

// The two files are merged key by key, not one instead of the other: Ordner and Ruhezeit come from
// the profile, while Freigabe, Erledigt and Ignorieren are filled in from the standard
// configuration.
TEST_F(InboxTest, SettingsComeFromTheProfileThenTheStandardConfiguration)
{
    const std::string profile = tmp.write("anna.INI", "[EINGANG]\nOrdner=/srv/scan/anna/\nRuhezeit=9\n");
    const std::string stdconf
        = tmp.write("STDCONF.INI", "[EINGANG]\nOrdner=/srv/scan\nRuhezeit=3\nFreigabe=600\nErledigt=1\n"
                                   "Ignorieren=*.xml; Thumbs.db\n");
    const InboxSettings s = import::ReadInboxSettings(profile, stdconf);
    // The trailing slash of the configured path is dropped. The ignore list is split at semicolons
    // and the blank after one is trimmed.
    EXPECT_EQ(s.folder, "/srv/scan/anna");
    EXPECT_EQ(s.stillSeconds, 9);
    EXPECT_EQ(s.claimAgeSeconds, 600);
    EXPECT_TRUE(s.keepDone);
    EXPECT_EQ(s.ignore, (std::vector<std::string>{"*.xml", "Thumbs.db"}));
    // Neither file exists here, which is no error: the folder stays empty, which Open then
    // refuses, and the still time falls back to 5 seconds.
    const InboxSettings defaults = import::ReadInboxSettings(tmp.str() + "/x.INI", tmp.str() + "/y.INI");
    EXPECT_EQ(defaults.folder, "");
    EXPECT_EQ(defaults.stillSeconds, 5);
    EXPECT_FALSE(defaults.keepDone);
}

// Two workstations on one inbox of 40 documents, each its own process and
// host name: every document is handled exactly once and none is lost.
TEST_F(InboxTest, TwoWorkstationsHandleEachOfFortyDocumentsExactlyOnce)
{
    settings.keepDone = true;
    for (int i = 0; i < 40; ++i)
        put("Scan " + std::to_string(i) + ".pdf", WholePdf);
    std::vector<pid_t> children;
    for (const char *host : {"ws-a", "ws-b"}) {
        pid_t child = ::fork();
        if (child == 0) {
            Inbox inbox(settings, host);
            if (!inbox.Open(nullptr))
                ::_exit(2);
            std::ofstream log(tmp.str() + "/" + host + ".log");
            // Ends when nothing is left to claim. The name is logged right after the claim and
            // before the move, so a document handed to both processes would appear in both logs.
            // The short pause lets the other process claim in between.
            while (auto claimed = inbox.ClaimNext(Steady::now())) {
                log << Inbox::InboxName(*claimed) << "\n" << std::flush;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (!inbox.MoveOutFiled(*claimed, std::chrono::system_clock::now()).empty())
                    ::_exit(3);
            }
            // _exit runs no destructors, so the log has to be closed by hand. It also keeps the
            // child from continuing into the parent's checks.
            log.close();
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The multiset keeps repeats. With one document handled twice and another lost the total would
    // still be 40, but the set of distinct names would shrink to 39, so both sizes are needed.
    std::multiset<std::string> handled;
    size_t perHost[2] = {};
    int h = 0;
    for (const char *host : {"ws-a", "ws-b"}) {
        std::ifstream in(tmp.str() + "/" + host + ".log");
        for (std::string line; std::getline(in, line); ++perHost[h])
            handled.insert(line);
        ++h;
    }
    EXPECT_EQ(handled.size(), 40u);
    EXPECT_EQ(std::set<std::string>(handled.begin(), handled.end()).size(), 40u) << "a document handled twice";
    EXPECT_TRUE(inboxFiles().empty());
    size_t done = 0;
    // Recursive because the finished documents lie one level down, in a folder for the month.
    for (const auto &e : fs::recursive_directory_iterator(folder + "/erledigt"))
        done += e.is_regular_file();
    EXPECT_EQ(done, 40u);
    // The share of each host depends on scheduling, so it is printed and not checked.
    std::cout << "ws-a " << perHost[0] << ", ws-b " << perHost[1] << "\n";
}


// A FIFO or a link planted at the clock file of the claim folder: opening
// the inbox neither hangs nor writes through the link.
TEST_F(InboxTest, PlantedClockFileNeitherHangsNorIsFollowed)
{
    const std::string outside = tmp.write("aussen.txt", "unverändert");
    for (const char *planted : {"fifo", "link"}) {
        SCOPED_TRACE(planted);
        // Clears the claim left by the previous round along with its clock file, so the link case
        // starts as fresh as the FIFO case.
        fs::remove_all(folder + "/in-arbeit");
        fs::create_directories(folder + "/in-arbeit/ws-a");
        const std::string clock = folder + "/in-arbeit/ws-a/.uhr";
        if (std::string(planted) == "fifo")
            ASSERT_EQ(::mkfifo(clock.c_str(), 0666), 0);
        else
            fs::create_symlink(outside, clock);
        put("Befund.pdf", WholePdf);
        // The child runs under a ten second alarm whose default action ends it. A hang therefore
        // shows as death by signal, while a failed step shows as exit status 1.
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            Inbox inbox(settings, "ws-a");
            ::_exit(inbox.Open(nullptr) && inbox.ServerNowNs() && inbox.ClaimNext(Steady::now()) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "hung at the planted clock file";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(tmp.read("aussen.txt"), "unverändert");
        // symlink_status looks at the entry itself. Following the link would find the regular file
        // outside and pass even if the link were still there.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(clock))) << "replaced by a file of the inbox's own";
    }
}

// A claim folder planted as a link leads nowhere: the inbox is not used.
TEST_F(InboxTest, ClaimFolderPlantedAsALinkIsRefused)
{
    fs::create_directories(tmp.str() + "/anderswo");
    fs::create_directory_symlink(tmp.str() + "/anderswo", folder + "/in-arbeit");
    put("Befund.pdf", WholePdf);
    Inbox inbox(settings, "ws-a");
    // Filled by the failing Open; the empty target folder then shows that nothing was created or
    // moved through the link before the refusal.
    std::string reason;
    EXPECT_FALSE(inbox.Open(&reason));
    EXPECT_NE(reason.find("kein gewöhnlicher Ordner"), std::string::npos) << reason;
    EXPECT_TRUE(fs::is_empty(tmp.str() + "/anderswo"));
}

// A scan held by the filing of a process that ended is settled by its
// filing id: back into the inbox when no entry holds it, taken out (and
// reported for its audit line) when one does, held while nobody can say.
TEST_F(InboxTest, ScanHeldByAnEndedFilingIsSettledByItsFilingId)
{
    struct Case
    {
        const char *label;
        // The answer given to Open about the filing: 0 for no entry, a positive number for the
        // entry that holds the scan, and nullopt when it cannot be determined. The three flags
        // after it name the outcomes, and exactly one is true in each row.
        std::optional<int32_t> entry;
        bool backInInbox;
        bool recovered;
        bool stillHeld;
    };
    const std::vector<Case> cases = {
        {"no entry", 0, true, false, false},
        {"entry 17", 17, false, true, false},
        {"cannot say", std::nullopt, false, false, true},
    };
    // The recovered scan has to end up below "erledigt" for the last check to find it; without
    // this it would be deleted.
    settings.keepDone = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(folder);
        fs::create_directories(folder);
        put("Scan.pdf", WholePdf);
        const pid_t child = ::fork();
        if (child == 0) {
            Inbox inbox(settings, "ws-a");
            auto claimed = inbox.Open(nullptr) ? inbox.ClaimNext(Steady::now()) : std::nullopt;
            // Holding ties the claim to a patient and a filing id. The child then leaves without
            // committing or giving back, so the next Open has to settle it.
            if (!claimed || !inbox.HoldForEntry(*claimed, 1500, "0f0e0d0c-0b0a-4908-8706-050403020100", nullptr))
                ::_exit(1);
            ::_exit(0); // ended with its entry's outcome open
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(import::ScansHeldByFilings(folder).size(), 1u);
        {
            Inbox inbox(settings, "ws-a");
            std::vector<import::HeldScan> asked;
            // Open asks this callback about the held scan and acts on the answer at once. The
            // copies in asked show that patient, filing id and name could be read back from what
            // the ended process left behind.
            ASSERT_TRUE(inbox.Open(nullptr, [&](const import::HeldScan &held) {
                asked.push_back(held);
                return c.entry;
            }));
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].patient, 1500);
            EXPECT_EQ(asked[0].filingId, "0f0e0d0c-0b0a-4908-8706-050403020100");
            EXPECT_EQ(asked[0].name, "Scan.pdf");
            EXPECT_EQ(inbox.Recovered().size(), c.recovered ? 1u : 0u);
            if (c.recovered) {
                EXPECT_EQ(inbox.Recovered()[0].held.entryId, 17);
            }
            EXPECT_EQ(inbox.StillHeld().size(), c.stillHeld ? 1u : 0u);
            EXPECT_EQ(inbox.ClaimNext(Steady::now()).has_value(), c.backInInbox) << "offered again";
        }
        EXPECT_EQ(import::ScansHeldByFilings(folder).size(), c.stillHeld ? 1u : 0u);
        bool done = false;
        // The folder need not exist when nothing was filed, and iterating over a missing folder
        // would throw.
        if (fs::exists(folder + "/erledigt"))
            for (const auto &e : fs::recursive_directory_iterator(folder + "/erledigt"))
                done = done || e.path().filename() == "Scan.pdf";
        EXPECT_EQ(done, c.recovered);
    }
}

// Another workstation's scan held by its filing is never offered, however
// old the claim is, while nobody can say whether its entry stands.
TEST_F(InboxTest, HeldScanOfAnotherWorkstationIsNeverTakenBackBlindly)
{
    // With a limit of 0 an ordinary claim of another host would be taken back at once, so only the
    // hold can be what protects this scan.
    settings.claimAgeSeconds = 0;
    put("Scan.pdf", WholePdf);
    Inbox b(settings, "ws-b");
    ASSERT_TRUE(b.Open(nullptr));
    auto claimed = b.ClaimNext(Steady::now());
    ASSERT_TRUE(claimed);
    auto held = b.HoldForEntry(*claimed, 1500, "0f0e0d0c-0b0a-4908-8706-050403020100", nullptr);
    ASSERT_TRUE(held);
    const pid_t child = ::fork();
    if (child == 0) {
        Inbox a(settings, "ws-a");
        ::_exit(a.Open(nullptr) && !a.ClaimNext(Steady::now()) && a.StillHeld().size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Committing renames the holding folder to carry patient, filing id and entry number, here
    // 1500, the id and 42. The path in held is outdated from then on, so MoveOutFiled must be
    // given the returned one.
    const std::string committed = b.MarkCommitted(*held, 42);
    EXPECT_NE(committed.find("/.eingetragen-1500_0f0e0d0c-0b0a-4908-8706-050403020100_42/Scan.pdf"), std::string::npos)
        << committed;
    EXPECT_EQ(b.MoveOutFiled(committed, std::chrono::system_clock::now()), "");
    EXPECT_TRUE(import::ScansHeldByFilings(folder).empty());
    EXPECT_TRUE(inboxFiles().empty());
}

} // namespace
