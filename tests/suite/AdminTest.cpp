/*
 * Starts the admin command as a real child process on an empty data root and checks its exit code,
 * its two output streams and the user file it leaves. Admin() puts the data root before the
 * command and calls RunAdmin(), which hands over files as standard input, output and error. What
 * the command wrote is then read back through the suite's own session and settings classes, so the
 * tests tie the writer of the user file to its reader. Tests that need another data root, or none,
 * call RunAdmin() directly. The last test calls the hash functions without a process.
 */
#include "SuiteTestSupport.h"
#include "fakes/FakePrompts.h"
#include "suite/files/FileSuite.h"
#include "suite/files/Users.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProcessRun
{
    // Stays -1 when the process could not be started or collected, or was ended by a signal. It
    // therefore matches none of the codes 0, 1 and 2 that the tests expect.
    int exitCode = -1;
    std::string out, err;
};

// Runs the admin command as a process; stdin is `input`, never a terminal.
ProcessRun RunAdmin(const fakes::TempDir &scratch, std::vector<std::string> args, const std::string &input)
{
    // Files stand in for pipes, so the child can write any amount to both streams without blocking
    // while the parent just waits.
    std::string in = scratch.write("stdin.txt", input);
    std::string out = (scratch.path() / "stdout.txt").string();
    std::string err = (scratch.path() / "stderr.txt").string();
    // `args` is a by-value copy, so the program path becomes argv[0] without changing the caller's
    // list.
    args.insert(args.begin(), PELLIDOR_ADMIN);
    // The pointers lead into the strings of `args`. Nothing may be added to or removed from `args`
    // between here and execv, or they would dangle.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = open(in.c_str(), O_RDONLY);
        // Several runs of one test share the scratch folder. O_TRUNC drops the output of the run
        // before, which would otherwise show through behind a shorter one.
        int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit and not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its copied output buffers. 127 stands apart from the command's own
        // codes.
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        // Reached when execv failed, since it does not return on success.
        _exit(127);
    }
    ProcessRun run;
    int status = 0;
    // The test on pid comes first because waitpid(-1) would wait for any child. After a death by
    // signal WIFEXITED is false and exitCode keeps its -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    // Read after the wait, when the child has finished writing.
    run.out = scratch.read("stdout.txt");
    run.err = scratch.read("stderr.txt");
    return run;
}

class AdminTest : public testing::Test
{
protected:
    // Turns {"list-users"} into "--data-root <root> list-users" and checks the output of each run
    // for the passwords in `secrets`. A test that brings in a new password has to add it there to
    // get the same check.
    ProcessRun Admin(std::vector<std::string> args, const std::string &input = "")
    {
        args.insert(args.begin(), {"--data-root", root});
        ProcessRun run = RunAdmin(scratch, args, input);
        for (const auto &secret : secrets) {
            EXPECT_EQ(run.out.find(secret), std::string::npos) << "password on stdout";
            EXPECT_EQ(run.err.find(secret), std::string::npos) << "password on stderr";
        }
        EXPECT_EQ(run.out.find("$argon2"), std::string::npos) << "hash on stdout";
        return run;
    }
    // Signs in through a new session for each question, so no state of an earlier session object
    // can influence the answer.
    bool CanSignIn(const std::string &login, const std::string &password)
    {
        auto session = factory.CreateSession();
        session->SetDataRoot(root);
        return session->SignIn(login, password);
    }
    // Loads the user file anew on each call and therefore sees the last write of the command. No
    // sign-in is needed for it.
    int32_t Right(const std::string &user, const std::string &code)
    {
        auto settings = factory.CreateUserSettings();
        settings->LoadFile(suite::UsersFileOf(root));
        return settings->GetAccessRight(user, code, 0);
    }
    std::string UsersFile() const { return practice.dir().read("CONFIG/USER.SET"); }

    suitetest::Practice practice; // starts empty: no CONFIG folder at all
    fakes::TempDir scratch;
    // The order of the members matters: `root` is taken from `practice`, and `factory` is built on
    // `prompts`, so each must be declared after what it uses.
    std::string root = practice.root();
    std::vector<std::string> secrets = {"Sommer-2025!", "Winter-2026?"};
    fakes::ScriptedPrompts prompts;
    suite::FileHostFactory factory{prompts};
};

TEST_F(AdminTest, AddedUserSignsInAndTheFileHoldsOnlyTheHash)
{
    ProcessRun run = Admin({"add-user", "erika", "--name", "Dr. Erika Ärztin", "--id", "EÄ", "--default-right", "3"},
                    "Sommer-2025!\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string file = UsersFile();
    EXPECT_EQ(file.find("Sommer-2025!"), std::string::npos);
    EXPECT_NE(file.find("HASH=$argon2id$"), std::string::npos);
    EXPECT_NE(file.find("NAME=Dr. Erika Ärztin"), std::string::npos);
    EXPECT_TRUE(CanSignIn("erika", "Sommer-2025!"));
    // One character short of the real password, so a comparison of beginnings would be noticed.
    EXPECT_FALSE(CanSignIn("erika", "Sommer-2025"));
    // The user has no level of its own for this code, so the 3 given as --default-right has to
    // come back. The user is looked up by display name here, not by login.
    EXPECT_EQ(Right("Dr. Erika Ärztin", "IRGENDWAS"), 3);
}

TEST_F(AdminTest, ListUsersShowsNamesButNoHashes)
{
    ASSERT_EQ(Admin({"add-user", "erika", "--name", "Erika Ernst", "--id", "EE"}, "Sommer-2025!\n").exitCode, 0);
    ASSERT_EQ(Admin({"add-user", "fritz", "--name", "Fritz Fink", "--id", "FF"}, "Winter-2026?\r\n").exitCode, 0);
    EXPECT_TRUE(CanSignIn("fritz", "Winter-2026?")) << "a CRLF line end is not part of the password";
    ProcessRun run = Admin({"list-users"});
    EXPECT_EQ(run.exitCode, 0);
    // The columns are separated by tabs. Both users were added without --default-right, and the
    // third column shows 2 for each.
    EXPECT_NE(run.out.find("erika\tEE\t2\tErika Ernst"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fritz\tFF\t2\tFritz Fink"), std::string::npos) << run.out;
}

// Gives n characters that take two bytes each in UTF-8: Umlauts(60) is 120 bytes long. This tells
// a limit counted in characters from one counted in bytes.
std::string Umlauts(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "Ä";
    return text;
}

TEST_F(AdminTest, RefusedAdditionsWriteNothing)
{
    struct Case
    {
        const char *label;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
    };
    // Exit code 2 stands for a call that is put together wrongly, such as a missing --name or an
    // unknown option. Exit code 1 stands for a well-formed call whose value is refused, such as an
    // empty password or the level "viel". The login "erika]" would close the section header
    // [USER:...] of the user file too early.
    const Case cases[] = {
        {"EmptyPassword", {"add-user", "erika", "--name", "E", "--id", "E"}, "\n", 1},
        {"NoPasswordAtAll", {"add-user", "erika", "--name", "E", "--id", "E"}, "", 1},
        {"InvalidLogin", {"add-user", "er ika", "--name", "E", "--id", "E"}, "Sommer-2025!\n", 1},
        {"LoginBreakingTheFile", {"add-user", "erika]", "--name", "E", "--id", "E"}, "Sommer-2025!\n", 1},
        {"MissingName", {"add-user", "erika", "--id", "E"}, "Sommer-2025!\n", 2},
        {"LevelNotANumber", {"add-user", "erika", "--name", "E", "--id", "E", "--default-right", "viel"},
         "Sommer-2025!\n", 1},
        {"UnknownOption", {"add-user", "erika", "--name", "E", "--id", "E", "--admin"}, "Sommer-2025!\n", 2},
        // ErstelltVon of a record entry holds 60 characters; a longer id would
        // make every filing of this user fail.
        {"IdLongerThanErstelltVon", {"add-user", "erika", "--name", "E", "--id", std::string(61, 'E')},
         "Sommer-2025!\n", 1},
        {"IdOfUmlautsLongerThanErstelltVon", {"add-user", "erika", "--name", "E", "--id", Umlauts(61)},
         "Sommer-2025!\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Admin(c.args, c.input).exitCode, c.exitCode);
        // The cases share one data root, so a file written by one of them makes the later ones
        // fail as well. The first label reported names the case to look at.
        EXPECT_FALSE(std::filesystem::exists(suite::UsersFileOf(root)));
    }
}

TEST_F(AdminTest, IdOfSixtyCharactersIsAccepted)
{
    // 60 characters but 120 bytes. Together with the refused 61 this pins the limit to exactly 60
    // characters.
    const auto run = Admin({"add-user", "erika", "--name", "Erika", "--id", Umlauts(60)}, "Sommer-2025!\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(AdminTest, ExistingUserIsNotReplaced)
{
    ASSERT_EQ(Admin({"add-user", "erika", "--name", "Erika", "--id", "E"}, "Sommer-2025!\n").exitCode, 0);
    // The login differs from the existing one in letter case alone and counts as the same user.
    // The refusal must leave the first password working.
    EXPECT_EQ(Admin({"add-user", "ERIKA", "--name", "Andere", "--id", "A"}, "Winter-2026?\n").exitCode, 1);
    EXPECT_TRUE(CanSignIn("erika", "Sommer-2025!"));
}

TEST_F(AdminTest, SecondUserWithANameInUseIsRefused)
{
    ASSERT_EQ(Admin({"add-user", "erika", "--name", "Dr. Erika Ernst", "--id", "EE"}, "Sommer-2025!\n").exitCode, 0);
    const std::string before = UsersFile();
    // The second spelling differs in letter case and outer blanks, so names are compared with both
    // ignored.
    for (const char *name : {"Dr. Erika Ernst", " dr. erika ERNST  "}) {
        SCOPED_TRACE(name);
        ProcessRun run = Admin({"add-user", "fritz", "--name", name, "--id", "FF"}, "Winter-2026?\n");
        EXPECT_EQ(run.exitCode, 1);
        // The message has to name the login that holds the name. In the first case "erika" in
        // lower case does not occur in the arguments, so it can't be a mere echo of the name.
        EXPECT_NE(run.err.find("erika"), std::string::npos) << run.err;
        EXPECT_EQ(UsersFile(), before);
    }
    // A name that just begins with one in use is free: the whole name is compared.
    EXPECT_EQ(Admin({"add-user", "fritz", "--name", "Dr. Erika Ernst-Fink", "--id", "FF"}, "Winter-2026?\n").exitCode,
              0);
}

TEST_F(AdminTest, SetRightAndDefaultRight)
{
    ASSERT_EQ(Admin({"add-user", "erika", "--name", "Erika", "--id", "E", "--default-right", "3"}, "Sommer-2025!\n")
                  .exitCode,
              0);
    // Given in lower case and asked for below as LABBB: letter case of the code does not matter.
    EXPECT_EQ(Admin({"set-right", "erika", "labbb", "1"}).exitCode, 0);
    EXPECT_EQ(Right("Erika", "LABBB"), 1);
    // "*" changes the default level. RADTHX has no level of its own, so its answer goes from the
    // default 3 to 0.
    EXPECT_EQ(Admin({"set-right", "erika", "*", "0"}).exitCode, 0);
    EXPECT_EQ(Right("Erika", "RADTHX"), 0);
    // Levels are stored as key=value lines, so a code with an equals sign in it could not be read
    // back as a key.
    EXPECT_EQ(Admin({"set-right", "erika", "LAB=BB", "1"}).exitCode, 1);
    EXPECT_EQ(Admin({"set-right", "niemand", "LABBB", "1"}).exitCode, 1);
    // The level is missing, which makes the call malformed (2) and not a refused value (1).
    EXPECT_EQ(Admin({"set-right", "erika", "LABBB"}).exitCode, 2);
}

TEST_F(AdminTest, SetPasswordReplacesTheOldOne)
{
    ASSERT_EQ(Admin({"add-user", "erika", "--name", "Erika", "--id", "E"}, "Sommer-2025!\n").exitCode, 0);
    EXPECT_EQ(Admin({"set-password", "erika"}, "Winter-2026?\n").exitCode, 0);
    // Both directions count: the old password must stop working and the new one must start to.
    EXPECT_FALSE(CanSignIn("erika", "Sommer-2025!"));
    EXPECT_TRUE(CanSignIn("erika", "Winter-2026?"));
    EXPECT_EQ(Admin({"set-password", "niemand"}, "Winter-2026?\n").exitCode, 1);
}

// Wrong calls are told on standard error, so that a script reading the
// output of a command never takes the usage text for it.
TEST_F(AdminTest, UsageErrorsGoToStandardError)
{
    struct Case
    {
        const char *label;
        std::vector<std::string> args;
        int exitCode;
        bool usageOnStdout;
    };
    // These argument lists go to RunAdmin() as they stand, because Admin() would add the data root
    // that some of them leave out on purpose.
    const Case cases[] = {
        {"unknown command", {"--data-root", root, "loeschen"}, 2, false},
        {"without data root", {"list-users"}, 2, false},
        {"no arguments", {}, 2, false},
        {"extra argument", {"--data-root", root, "list-users", "x"}, 2, false},
        {"help", {"--help"}, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ProcessRun run = RunAdmin(scratch, c.args, "");
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Compares two truth values, so the usage text must be on standard output for the help
        // call and must be absent there for the errors.
        EXPECT_EQ(run.out.find("Aufruf:") != std::string::npos, c.usageOnStdout) << run.out;
        if (!c.usageOnStdout) {
            EXPECT_NE(run.err.find("Aufruf:"), std::string::npos) << run.err;
        }
    }
}

TEST_F(AdminTest, MissingDataRootOrUserFileFailsWithAReason)
{
    const std::string missing = root + "/gibt-es-nicht";
    for (const std::string command : {"list-users", "check", "set-password"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{"--data-root", missing, command};
        // set-password is the one command of the three that takes a login.
        if (command == "set-password")
            args.push_back("erika");
        ProcessRun run = RunAdmin(scratch, args, "Winter-2026?\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("Den Datenordner " + missing + " gibt es nicht"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("LOGIN"), std::string::npos) << "no empty list: " << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing made on the way";

    // Now the data root exists and just the user file is missing, which has to give a different
    // reason and again no output that looks like an empty list.
    std::filesystem::create_directories(root + "/CONFIG"); // a data root without users yet
    ProcessRun run = Admin({"list-users"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Die Benutzerdatei"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(PasswordHash, NeverThePasswordAndSaltedEachTime)
{
    const std::string password = "Sommer-2025!";
    std::string a = suite::users::HashPassword(password), b = suite::users::HashPassword(password);
    EXPECT_NE(a, password);
    EXPECT_EQ(a.find(password), std::string::npos);
    EXPECT_TRUE(a.starts_with("$argon2id$"));
    // The same password gives two different texts because of the salt, yet both verify below.
    // Hashes can therefore be compared through VerifyPassword() but not with ==.
    EXPECT_NE(a, b);
    EXPECT_TRUE(suite::users::VerifyPassword(a, password));
    EXPECT_TRUE(suite::users::VerifyPassword(b, password));
    EXPECT_FALSE(suite::users::VerifyPassword(a, "Sommer-2025"));
    // A clear-text password in the place of a hash must not verify, not even against itself.
    EXPECT_FALSE(suite::users::VerifyPassword(password, password));
}

} // namespace
