/*
 * Tests the file-based session: sign-in, user settings, access rights, patients, the guard against
 * calls without a sign-in, and the catalogue. The fixture writes a small practice into a temporary
 * folder, redirects the local data folder and the registry store there, and makes a silent session
 * on it. Tests sign in first and then use the objects that the session hands out; some rewrite a
 * practice file in between to see when it is read again. Dialogs are replaced by scripted answers,
 * which also record what was asked.
 */
#include "SuiteTestSupport.h"
#include "fakes/FakePrompts.h"
#include "suite/CallFailed.h"
#include "suite/files/FileSuite.h"
#include "suite/files/Users.h"
#include "support/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using suitetest::Anna;
using suitetest::Bernd;
using suitetest::Clara;

class SessionTest : public testing::Test
{
protected:
    SessionTest()
    {
        // The `session` member has already been made when this body runs. The practice files and
        // the two variables are in place before a test signs in.
        suitetest::WriteStandardPractice(practice);
        // The sign-in memo lives in the local data folder; keep it in the practice's folder.
        setenv("XDG_DATA_HOME", (practice.dir().path() / "local").c_str(), 1);
        // An interactive sign-in records the user in the registry store.
        setenv("PELLIDOR_HKCU_FILE", RegistryStore().c_str(), 1);
    }
    // Environment variables belong to the whole process, so the path into this test's folder must
    // not stay behind as the registry store of later tests.
    ~SessionTest() override { unsetenv("PELLIDOR_HKCU_FILE"); }
    // The fixture names this file but does not create it, so a test can take its existence as
    // proof of a write.
    std::string RegistryStore() const { return (practice.dir().path() / "HKCU.reg").string(); }
    std::string LastUser() const
    {
        // Stays empty when the value can't be read.
        std::string value;
        support::ReadRegistryValue(support::Hive::CurrentUser, "Software\\Norvex Software\\QTX", "LastUser", value);
        return value;
    }
    std::filesystem::path LocalFolder() const { return practice.dir().path() / "local/QTXDATA"; }

    // Gives a session that is ready for SignIn() and asks no questions. Tests of the dialog switch
    // the interactive sign-in on themselves.
    std::unique_ptr<suite::HostSession> NewSession()
    {
        auto s = factory.CreateSession();
        s->SetDataRoot(practice.root());
        s->SetProgramPath("/opt/pellidor");
        s->SetInteractiveSignIn(false);
        s->SetStartFlag(true);
        return s;
    }
    // ASSERT_TRUE leaves just this helper when it fails. The calling test goes on, with the
    // failure recorded.
    void SignInAs(const suitetest::TestUser &user) { ASSERT_TRUE(session->SignIn(user.login, user.password)); }

    suitetest::Practice practice;
    fakes::ScriptedPrompts prompts;
    suite::FileHostFactory factory{prompts};
    // Must stay the last member: NewSession() uses `practice` and `factory`, and `factory` uses
    // `prompts`.
    std::unique_ptr<suite::HostSession> session = NewSession();
};

// --- sign-in ------------------------------------------------------------

TEST_F(SessionTest, SilentSignInAcceptsTheStoredPassword)
{
    EXPECT_TRUE(session->SignIn("anna", Anna.password));
    EXPECT_EQ(session->Password(), Anna.password);
    auto &users = session->UserSettings();
    EXPECT_EQ(users.LoginName(), "anna");
    EXPECT_EQ(users.UserName(), "Dr. Anna Arzt");
    EXPECT_EQ(users.UserId(), "AA");
    // A silent sign-in must not have opened a dialog.
    EXPECT_TRUE(prompts.signInAsked.empty());
}

TEST_F(SessionTest, LoginNameLetterCaseIsIgnored)
{
    EXPECT_TRUE(session->SignIn("  ANNA ", Anna.password));
    // The name as listed in the user file is reported, not the spelling that was typed.
    EXPECT_EQ(session->UserSettings().LoginName(), "anna");
}

struct RefusalCase
{
    const char *label;
    std::string user;
    std::string password;
};

// Uses WithParamInterface and not TestWithParam, because SessionTest already brings testing::Test
// as a base and a second one would clash.
class SilentRefusal : public SessionTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(SilentRefusal, IsRefusedAndLeavesNoPassword)
{
    // With bernd signed in beforehand, the empty values below show that the refusal cleared them,
    // not merely that nothing was ever set.
    SignInAs(Bernd); // a refusal also ends an earlier sign-in
    EXPECT_FALSE(session->SignIn(GetParam().user, GetParam().password));
    EXPECT_EQ(session->Password(), "");
    EXPECT_EQ(session->UserSettings().LoginName(), "");
    // Tells the signed-out state from a missing patient: a signed-in session without a patient
    // returns an empty text here and does not throw.
    EXPECT_THROW(session->PatientRecord().FieldText("Name"), suite::CallFailed);
}

// clara has no stored hash, which must not mean "no password needed": both an empty and any other
// password are refused. The last name would, put into a header [USER:...], turn into two complete
// header lines, so it must be rejected as a login name and not be looked up.
INSTANTIATE_TEST_SUITE_P(Cases, SilentRefusal,
                         testing::Values(RefusalCase{"WrongPassword", "anna", "anna"},
                                         RefusalCase{"OtherUsersPassword", "anna", Bernd.password},
                                         RefusalCase{"PasswordInOtherCase", "anna", "ANNA#PRAXIS1"},
                                         RefusalCase{"EmptyPassword", "anna", ""},
                                         RefusalCase{"UnknownUser", "doris", Anna.password},
                                         RefusalCase{"UserWithoutHash", "clara", ""},
                                         RefusalCase{"UserWithoutHashAnyPassword", "clara", "x"},
                                         RefusalCase{"EmptyUser", "", Anna.password},
                                         RefusalCase{"NotALoginName", "../anna", Anna.password},
                                         RefusalCase{"SectionBreakingName", "anna]\n[USER:anna", Anna.password}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(SessionTest, DamagedOrMissingUsersFileRefuses)
{
    practice.dir().write("CONFIG/USER.SET", "[USERS]\nLOGINS=anna\n[USER:anna]\nHASH=" + Anna.password + "\n");
    EXPECT_FALSE(session->SignIn("anna", Anna.password)) << "a clear-text HASH value must not sign in";
    // Cut to 40 characters, the hash keeps its beginning but is no longer complete.
    practice.dir().write("CONFIG/USER.SET",
                         "[USER:anna]\nHASH=" + suitetest::HashOf(Anna.password).substr(0, 40) + "\n");
    EXPECT_FALSE(session->SignIn("anna", Anna.password));
    std::filesystem::remove(practice.dir().path() / "CONFIG/USER.SET");
    EXPECT_FALSE(session->SignIn("anna", Anna.password));
}

// A silent sign-in that was verified once is remembered as a keyed tag over
// login, stored hash and password; the tag must never stand in for a check of
// another password or of a changed hash.
TEST_F(SessionTest, SignInMemoHoldsOnlyForTheSamePasswordAndHash)
{
    // The first sign-in goes through the full check and writes the memo and its key.
    SignInAs(Anna);
    const std::string memoText = practice.dir().read("local/QTXDATA/SIGNIN.INI");
    EXPECT_NE(memoText.find("anna="), std::string::npos);
    EXPECT_TRUE(memoText.find(Anna.password) == std::string::npos) << "the memo holds no password";
    // The key file may be read and written by its owner and by nobody else, whatever the process's
    // file mask would allow.
    EXPECT_EQ(std::filesystem::status(LocalFolder() / "SIGNIN.KEY").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The same password again, now with a memo entry present. The two refusals after it show that
    // an entry for anna does not let other passwords through.
    EXPECT_TRUE(session->SignIn("anna", Anna.password));
    EXPECT_FALSE(session->SignIn("anna", "wrong"));
    EXPECT_FALSE(session->SignIn("anna", Bernd.password));

    // The administrator sets a new password: the remembered check no longer counts.
    auto changed = Anna;
    changed.password = "Neues-Kennwort-9";
    practice.WriteUsers({changed, Bernd, Clara});
    // The stored hash is part of the tag, so the entry made for the old hash no longer matches and
    // the full check refuses the old password.
    EXPECT_FALSE(session->SignIn("anna", Anna.password));
    EXPECT_TRUE(session->SignIn("anna", changed.password));
}

TEST_F(SessionTest, SignInMemoWithUnsafeKeyOrDamagedEntryFallsBackToTheFullCheck)
{
    SignInAs(Anna);
    const auto key = LocalFolder() / "SIGNIN.KEY";
    // Lets other users read the key, which is enough to make the memo worthless: whoever has the
    // key could compute tags.
    std::filesystem::permissions(key, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    EXPECT_TRUE(session->SignIn("anna", Anna.password));
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "an unsafe key is replaced by a new private one";

    // A made-up tag of the right file format. The correct password must still get in through the
    // full check, so a broken memo costs time but locks nobody out.
    practice.dir().write("local/QTXDATA/SIGNIN.INI", "[VERIFIED]\nanna=00ff\n");
    EXPECT_TRUE(session->SignIn("anna", Anna.password));
    // The text that was put in as the tag must not work as a password.
    EXPECT_FALSE(session->SignIn("anna", "00ff"));
}

struct HashCase
{
    const char *label;
    std::string params; // what replaces "m=65536,t=2,p=1"
    bool accepted;
};

class HashCosts : public SessionTest, public testing::WithParamInterface<HashCase>
{
};

// A hash edited by hand to costs beyond what the admin command writes would
// take minutes and gigabytes to check at every start; it is refused before.
TEST_P(HashCosts, OnlyThoseTheAdminCommandWritesAreChecked)
{
    const std::string written = suitetest::HashOf(Anna.password);
    const std::string params = "m=65536,t=2,p=1";
    // Guards the edit below: if the admin command began to write other costs, find() would return
    // npos and replace() would throw instead of testing anything.
    ASSERT_NE(written.find("$v=19$" + params + "$"), std::string::npos) << "what the admin command writes";
    std::string edited = written;
    edited.replace(edited.find(params), params.size(), GetParam().params);
    EXPECT_EQ(suite::users::HashWithinLimits(edited), GetParam().accepted);
    // An accepted hash has passed the limits and nothing more. With changed costs, as in
    // "Cheaper", the digest no longer fits the password, so a sign-in can't be expected for these
    // cases.
    if (GetParam().accepted)
        return;
    practice.dir().write("CONFIG/USER.SET", "[USERS]\nLOGINS=anna\n[USER:anna]\nNAME=A\nHASH=" + edited + "\n");
    // The limits have to hold on both ways to a check, through the session and through a direct
    // VerifyPassword().
    EXPECT_FALSE(session->SignIn("anna", Anna.password));
    EXPECT_FALSE(suite::users::VerifyPassword(edited, Anna.password));
}

// The limits lie between m=8 and m=65536, at up to two passes and exactly one lane; 65537 and 7
// are the first values outside for memory. Memory counts in KiB, so 4194304 is 4 GiB.
// 18446744073709617152 is 2^64 + 65536 and would wrap round to the permitted 65536 in 64-bit
// arithmetic. Leading zeros, signs, blanks and another order are refused too, so a number has just
// one valid spelling.
INSTANTIATE_TEST_SUITE_P(
    Cases, HashCosts,
    testing::Values(HashCase{"AsWritten", "m=65536,t=2,p=1", true},
                    HashCase{"Cheaper", "m=8,t=1,p=1", true},
                    HashCase{"MoreMemory", "m=65537,t=2,p=1", false},
                    HashCase{"FourGibibytes", "m=4194304,t=2,p=1", false},
                    HashCase{"MorePasses", "m=65536,t=3,p=1", false},
                    HashCase{"ManyPasses", "m=65536,t=4294967295,p=1", false},
                    HashCase{"TwoLanes", "m=65536,t=2,p=2", false},
                    HashCase{"NoPasses", "m=65536,t=0,p=1", false},
                    HashCase{"TooLittleMemory", "m=7,t=2,p=1", false},
                    HashCase{"LeadingZero", "m=065536,t=2,p=1", false},
                    HashCase{"Signed", "m=+65536,t=2,p=1", false},
                    HashCase{"OverflowingDigits", "m=18446744073709617152,t=2,p=1", false},
                    HashCase{"OtherOrder", "t=2,m=65536,p=1", false},
                    HashCase{"MissingLanes", "m=65536,t=2", false},
                    HashCase{"Blank", "m=65536, t=2,p=1", false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(HashVersion, OnlyVersion19OfArgon2id)
{
    const std::string written = suitetest::HashOf(Anna.password);
    // Both copies keep the permitted costs and differ in the version or the variant alone, so
    // nothing else can cause the refusal.
    std::string v16 = written, argon2i = written;
    v16.replace(v16.find("v=19"), 4, "v=16");
    argon2i.replace(0, std::string("$argon2id$").size(), "$argon2i$");
    EXPECT_TRUE(suite::users::HashWithinLimits(written));
    EXPECT_FALSE(suite::users::HashWithinLimits(v16));
    EXPECT_FALSE(suite::users::HashWithinLimits(argon2i));
}

TEST_F(SessionTest, NoDataRootRefuses)
{
    // Made directly from the factory, because NewSession() would set a data root.
    auto s = factory.CreateSession();
    EXPECT_FALSE(s->SignIn("anna", Anna.password));
}

TEST_F(SessionTest, InteractiveSignInReportsWhatWasTyped)
{
    session->SetInteractiveSignIn(true);
    prompts.signInAnswers.push_back(suite::SignInAnswer{"anna", Anna.password});
    // The password argument is wrong on purpose. In interactive mode the typed one decides, and
    // Password() has to report that one.
    EXPECT_TRUE(session->SignIn("anna", "veraltet"));
    EXPECT_EQ(session->Password(), Anna.password);
    ASSERT_EQ(prompts.signInAsked.size(), 1u);
    EXPECT_EQ(prompts.signInAsked[0].user, "anna");
    EXPECT_FALSE(prompts.signInAsked[0].retry);
}

TEST_F(SessionTest, InteractiveRefusalLetsTheUserTryAgain)
{
    session->SetInteractiveSignIn(true);
    // Answers are used in order: the first is refused, and the second question must be marked as a
    // retry so that the dialog can say so.
    prompts.signInAnswers.push_back(suite::SignInAnswer{"anna", "vertippt"});
    prompts.signInAnswers.push_back(suite::SignInAnswer{"anna", Anna.password});
    EXPECT_TRUE(session->SignIn("anna", ""));
    ASSERT_EQ(prompts.signInAsked.size(), 2u);
    EXPECT_TRUE(prompts.signInAsked[1].retry);
    EXPECT_EQ(session->Password(), Anna.password);
}

TEST_F(SessionTest, InteractiveCancelRefuses)
{
    session->SetInteractiveSignIn(true);
    prompts.signInAnswers.push_back(std::nullopt);
    // The password passed in would be right, but a cancelled dialog must not fall back to it.
    EXPECT_FALSE(session->SignIn("anna", Anna.password));
    EXPECT_EQ(prompts.signInAsked.size(), 1u);
    EXPECT_EQ(session->Password(), "");
}

TEST_F(SessionTest, InteractiveSignInGivesUpAfterThreeRefusals)
{
    session->SetInteractiveSignIn(true);
    // More wrong answers are scripted than attempts are allowed, so it is the limit that ends the
    // loop and not a lack of answers. Keep this count above MaxSignInAttempts.
    for (int i = 0; i < 5; ++i)
        prompts.signInAnswers.push_back(suite::SignInAnswer{"anna", "falsch" + std::to_string(i)});
    EXPECT_FALSE(session->SignIn("anna", ""));
    EXPECT_EQ(prompts.signInAsked.size(), static_cast<std::size_t>(suite::FileHostFactory::MaxSignInAttempts));
}

TEST_F(SessionTest, InteractiveSignInAsAnotherUserMakesHimTheLastUser)
{
    // The store begins with anna as the last user, so the check at the end can see a replacement.
    practice.dir().write("HKCU.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"
                                     "\"LastUser\"=\"anna\"\r\n");
    session->SetInteractiveSignIn(true);
    // Typed in capitals, while the store is expected to hold "bernd" as in the user file.
    prompts.signInAnswers.push_back(suite::SignInAnswer{"BERND", Bernd.password});
    EXPECT_TRUE(session->SignIn("anna", ""));
    EXPECT_EQ(session->UserSettings().LoginName(), "bernd");
    EXPECT_EQ(session->Password(), Bernd.password) << "the caller remembers it under LoginName()";
    EXPECT_EQ(LastUser(), "bernd") << "the login as listed, whatever was typed";
}

TEST_F(SessionTest, OnlyTheInteractiveSignInWritesTheLastUser)
{
    SignInAs(Bernd);
    EXPECT_FALSE(std::filesystem::exists(RegistryStore())) << "a silent sign-in leaves the store alone";

    session->SetInteractiveSignIn(true);
    prompts.signInAnswers.push_back(suite::SignInAnswer{"anna", "vertippt"});
    // Cancels after the wrong password, so that the sign-in ends refused with the interactive mode
    // on.
    prompts.signInAnswers.push_back(std::nullopt);
    EXPECT_FALSE(session->SignIn("anna", ""));
    EXPECT_FALSE(std::filesystem::exists(RegistryStore())) << "nor does a refused one";

    prompts.signInAnswers.push_back(suite::SignInAnswer{"anna", Anna.password});
    EXPECT_TRUE(session->SignIn("anna", ""));
    EXPECT_EQ(LastUser(), "anna") << "a missing store is created";
}

TEST_F(SessionTest, SignOutAndResetForgetThePassword)
{
    SignInAs(Anna);
    session->SignOut();
    // SignOut() clears the password and the login; Reset() below is checked separately for the
    // password.
    EXPECT_EQ(session->Password(), "");
    EXPECT_EQ(session->UserSettings().LoginName(), "");
    SignInAs(Anna);
    session->Reset();
    EXPECT_EQ(session->Password(), "");
    // Reset keeps the data root: the re-login signs in right after it.
    EXPECT_TRUE(session->SignIn("anna", Anna.password));
}

// --- user settings --------------------------------------------------------

TEST_F(SessionTest, FreshUserSettingsReportTheLastSignedInUser)
{
    SignInAs(Bernd);
    // A second session from the same factory signs in later than the first, and both are signed
    // out again. What counts is the last sign-in across sessions, and it must outlive the
    // sign-out.
    auto other = NewSession();
    ASSERT_TRUE(other->SignIn("anna", Anna.password));
    other->SignOut();
    session->SignOut();
    auto programWide = factory.CreateUserSettings();
    EXPECT_EQ(programWide->LoginName(), "anna");
    EXPECT_EQ(programWide->UserName(), "Dr. Anna Arzt");
    // That is what the re-login signs in with.
    session->SetInteractiveSignIn(true);
    prompts.signInAnswers.push_back(suite::SignInAnswer{"anna", Anna.password});
    EXPECT_TRUE(session->SignIn(programWide->LoginName(), ""));
    EXPECT_EQ(prompts.signInAsked.back().user, "anna");
}

TEST_F(SessionTest, SelectedUserIsReportedFromTheLoadedFile)
{
    // These settings work without a session: the file is loaded first and the user is picked from
    // it afterwards.
    auto settings = factory.CreateUserSettings();
    settings->LoadFile(suite::UsersFileOf(practice.root()));
    settings->SelectUser("CLARA");
    EXPECT_EQ(settings->LoginName(), "clara");
    EXPECT_EQ(settings->UserName(), "Clara Christ");
    EXPECT_EQ(settings->UserId(), "CC");
    // An unknown login is kept as it was given, but with an empty display name. LoginName() alone
    // therefore does not prove that the user exists.
    settings->SelectUser("doris");
    EXPECT_EQ(settings->LoginName(), "doris");
    EXPECT_EQ(settings->UserName(), "");
}

struct RightCase
{
    const char *label;
    std::string user;
    std::string matchCode;
    int32_t expected;
};

class AccessRight : public SessionTest, public testing::WithParamInterface<RightCase>
{
};

TEST_P(AccessRight, Level)
{
    SignInAs(Anna);
    EXPECT_EQ(session->UserSettings().GetAccessRight(GetParam().user, GetParam().matchCode, 0), GetParam().expected);
}

// The user is found by display name or by login, with letter case ignored. The level set for the
// match code wins, then the user's default, then 0. Anna has 1 for LABBB and a default of 3, so
// RADTHX gives 3; an empty code, or one with an equals sign, can have no level of its own and
// gives 3 as well. An unknown or empty user gets 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessRight,
    testing::Values(RightCase{"OwnLevelByDisplayName", "Dr. Anna Arzt", "LABBB", 1},
                    RightCase{"MatchCodeLetterCaseIgnored", "Dr. Anna Arzt", "labbb", 1},
                    RightCase{"DisplayNameLetterCaseIgnored", "dr. anna arzt", "LABBB", 1},
                    RightCase{"ByLoginName", "anna", "LABBB", 1},
                    RightCase{"DefaultLevel", "Dr. Anna Arzt", "RADTHX", 3},
                    RightCase{"NoDefaultLevel", "Bernd Berger", "RADTHX", 0},
                    RightCase{"OtherUsersLevel", "Bernd Berger", "BEFEXT", 2},
                    RightCase{"UnknownUser", "Doris Dorn", "BEFEXT", 0},
                    RightCase{"EmptyUser", "", "LABBB", 0},
                    RightCase{"EmptyMatchCode", "Dr. Anna Arzt", "", 3},
                    RightCase{"MatchCodeThatCannotBeAKey", "Dr. Anna Arzt", "LABBB=1", 3}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(SessionTest, OwnDisplayNameMeansTheOwnLoginEvenWhenAnotherUserCarriesIt)
{
    // Written by hand: the admin command refuses a second user with a name in use.
    auto twin = Bernd;
    twin.name = "Dr. Anna Arzt";
    // The default levels must differ, 0 here and 3 for anna, since the answer is the sole way to
    // tell whose entry was used. With his own rights emptied, bernd's default decides.
    twin.defaultRight = "0";
    twin.rights = {};
    practice.WriteUsers({Anna, twin, Clara});
    SignInAs(twin);
    auto &users = session->UserSettings();
    ASSERT_EQ(users.UserName(), "Dr. Anna Arzt");
    EXPECT_EQ(users.GetAccessRight(users.UserName(), "RADTHX", 0), 0) << "bernd's level, not anna's 3";
    // The signed-in user's own name is recognised with other letter case and outer blanks too;
    // otherwise the search would go by name and could meet anna's entry.
    EXPECT_EQ(users.GetAccessRight(" dr. anna ARZT ", "RADTHX", 0), 0);
    EXPECT_EQ(users.GetAccessRight("anna", "RADTHX", 0), 3) << "another user's login still names that user";
}

TEST_F(SessionTest, LevelThatIsNotANumberFallsBackToTheDefault)
{
    auto bad = Anna;
    // The unreadable level counts as not set, so anna's default of 3 applies and not 0.
    bad.rights = {{"LABBB", "hoch"}};
    practice.WriteUsers({bad});
    SignInAs(Anna);
    EXPECT_EQ(session->UserSettings().GetAccessRight("anna", "LABBB", 0), 3);
}

TEST_F(SessionTest, SelectUsersOffersEveryUserAndReturnsTheChosenLogin)
{
    SignInAs(Anna);
    prompts.recipientAnswers.push_back(std::string("bernd"));
    std::string current;
    auto &users = session->UserSettings();
    EXPECT_EQ(users.SelectUsers(current, "Empfänger auswählen", "", -1, -1, 0), "bernd");
    // `current` is passed in and out: the chosen login is both returned and stored in it.
    EXPECT_EQ(current, "bernd");
    EXPECT_FALSE(users.SelectionCancelled());
    ASSERT_EQ(prompts.recipientTitles.size(), 1u);
    EXPECT_EQ(prompts.recipientTitles[0], "Empfänger auswählen");
    using Pair = std::pair<std::string, std::string>;
    // Pairs of login and display name. The signed-in user is in the list as well, so one can
    // choose oneself.
    EXPECT_EQ(prompts.recipientLists[0], (std::vector<Pair>{{"anna", "Dr. Anna Arzt"},
                                                            {"bernd", "Bernd Berger"},
                                                            {"clara", "Clara Christ"}}));
}

TEST_F(SessionTest, CancelledSelectionIsReported)
{
    SignInAs(Anna);
    prompts.recipientAnswers.push_back(std::nullopt);
    std::string current = "vorher";
    auto &users = session->UserSettings();
    // An empty result by itself does not say why. SelectionCancelled() does, and `current` keeps
    // its old value.
    EXPECT_EQ(users.SelectUsers(current, "Empfänger auswählen", "", -1, -1, 0), "");
    EXPECT_EQ(current, "vorher");
    EXPECT_TRUE(users.SelectionCancelled());
}

// --- patients ----------------------------------------------------------

TEST_F(SessionTest, MasterDataOfTheSelectedPatient)
{
    SignInAs(Anna);
    EXPECT_EQ(session->SelectPatient(1500, "", ""), 1);
    auto &record = session->PatientRecord();
    EXPECT_EQ(record.FieldText("GesamtName"), "Müller, Erika");
    EXPECT_EQ(record.FieldText("EntDatum"), "09.03.2025");
    // Field names are matched without regard to letter case. A field that is missing, empty or
    // impossible as a key gives an empty text below and does not throw.
    EXPECT_EQ(record.FieldText("Entdatum"), "09.03.2025");
    EXPECT_EQ(record.FieldText("ZINR"), "312");
    EXPECT_EQ(record.FieldText("Geburtsort"), "");
    EXPECT_EQ(record.FieldText("Name=X"), "");
    EXPECT_EQ(record.FieldText(""), "");
    EXPECT_EQ(session->Patient().PatientNumber(), "1500");
    EXPECT_EQ(session->Patient().CaseNumber(1500), "F-2024-0815");
    // A case number can be asked for a patient who is not the selected one. Without master data
    // the call throws instead of returning an empty text.
    EXPECT_EQ(session->Patient().CaseNumber(1501), "F-2025-0042");
    EXPECT_THROW(session->Patient().CaseNumber(4711), suite::CallFailed);
}

TEST_F(SessionTest, PatientWithoutMasterDataCannotBeSelected)
{
    SignInAs(Anna);
    // Master data for -5 really exists, so its refusal below comes from the number not being
    // positive and not from a missing file.
    practice.WritePatient(-5, {{"GesamtName", "Niemand"}});
    for (int32_t id : {4711, 0, -5, -1500}) {
        SCOPED_TRACE(id);
        // A valid patient is selected again in each round. The checks after the failed call then
        // prove that it cleared the selection and did not leave the former patient current, whose
        // data could be taken for the new one's.
        session->SelectPatient(1500, "", "");
        EXPECT_THROW(session->SelectPatient(id, "", ""), suite::CallFailed);
        EXPECT_THROW(session->Patient().PatientNumber(), suite::CallFailed) << "no patient is current any more";
        EXPECT_EQ(session->PatientRecord().FieldText("GesamtName"), "");
        EXPECT_THROW(session->Patient().CaseNumber(id), suite::CallFailed);
    }
}

TEST_F(SessionTest, NoPatientSelectedGivesEmptyTexts)
{
    SignInAs(Anna);
    EXPECT_EQ(session->PatientRecord().FieldText("GesamtName"), "");
    // The two objects differ here: the record gives empty texts without a patient, while the
    // patient number throws.
    EXPECT_THROW(session->Patient().PatientNumber(), suite::CallFailed);
    session->SelectPatient(1500, "", "");
    // A patient is selected before the sign-out so that the new sign-in would have something to
    // inherit.
    session->SignOut();
    SignInAs(Anna);
    EXPECT_EQ(session->PatientRecord().FieldText("GesamtName"), "") << "a new sign-in starts without a patient";
}

// Wraps one call on a session, so that a single test body can check the guard for each of them.
// Calls added to the session's interface can be covered by adding a case.
struct GuardedCall
{
    const char *label;
    std::function<void(suite::HostSession &)> call;
};

class WithoutSignIn : public SessionTest, public testing::WithParamInterface<GuardedCall>
{
};

TEST_P(WithoutSignIn, CallFails)
{
    EXPECT_THROW(GetParam().call(*session), suite::CallFailed);
    // A refused call must fail before it touches the disk. This matters above all for the two
    // workflow cases, where an event store could be left behind.
    EXPECT_FALSE(std::filesystem::exists(suite::EventStoreFileOf(practice.root())));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WithoutSignIn,
    testing::Values(
        GuardedCall{"SelectPatient", [](suite::HostSession &s) { s.SelectPatient(1500, "", ""); }},
        GuardedCall{"FieldText", [](suite::HostSession &s) { s.PatientRecord().FieldText("Name"); }},
        GuardedCall{"PatientNumber", [](suite::HostSession &s) { s.Patient().PatientNumber(); }},
        GuardedCall{"CaseNumber", [](suite::HostSession &s) { s.Patient().CaseNumber(1500); }},
        GuardedCall{"ListGroups",
                    [](suite::HostSession &s) {
                        int32_t id = 1500;
                        std::vector<std::string> g;
                        s.GroupCatalog().ListGroups(id, g, 0);
                    }},
        GuardedCall{"ListSubGroups",
                    [](suite::HostSession &s) {
                        int32_t id = 1500;
                        std::vector<std::string> g;
                        s.GroupCatalog().ListSubGroups(id, "Befunde", g, 0);
                    }},
        GuardedCall{"ListTitles",
                    [](suite::HostSession &s) {
                        int32_t id = 1500;
                        std::vector<std::string> t, m;
                        s.GroupCatalog().ListTitles(id, "Akten-Eingang", "", t, m, false);
                    }},
        GuardedCall{"Prepare", [](suite::HostSession &s) { s.Workflow().Prepare(); }},
        GuardedCall{"CreateEvent",
                    [](suite::HostSession &s) {
                        suite::RecordEventValues v;
                        s.Workflow().CreateEvent(v);
                    }}),
    [](const auto &info) { return std::string(info.param.label); });

// --- catalogue -----------------------------------------------------------

class CatalogTest : public SessionTest
{
protected:
    // Done in SetUp() because googletest skips the test body after a fatal failure there. A failed
    // sign-in thus does not lead to a row of follow-up errors.
    void SetUp() override { SignInAs(Anna); }
    suite::HostGroupCatalog &catalog() { return session->GroupCatalog(); }
    int32_t patient = 1500;
    std::vector<std::string> list, titles, codes;
};

TEST_F(CatalogTest, CountIsTheNumberOfEntries)
{
    EXPECT_EQ(catalog().ListGroups(patient, list, 0), 3);
    EXPECT_EQ(list, (std::vector<std::string>{"Akten-Eingang", "Befunde", "Briefe"}));
    EXPECT_EQ(catalog().ListSubGroups(patient, "Befunde", list, 0), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"Labor", "Radiologie"}));
    // One sub-heading counts 1, so a caller testing "0 = none" still sees it.
    EXPECT_EQ(catalog().ListSubGroups(patient, "Briefe", list, 0), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"Arztbriefe"}));
    // This group has titles but no sub-headings. `list` still holds "Arztbriefe" from the call
    // before and must be emptied.
    EXPECT_EQ(catalog().ListSubGroups(patient, "Akten-Eingang", list, 0), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(catalog().ListSubGroups(patient, "Gibt es nicht", list, 0), 0);
}

TEST_F(CatalogTest, TitlesOfAGroupAndSubHeading)
{
    EXPECT_EQ(catalog().ListTitles(patient, "Befunde", "Labor", titles, codes, false), 2);
    EXPECT_EQ(titles, (std::vector<std::string>{"Blutbild", "Externer Befund"}));
    EXPECT_EQ(codes, (std::vector<std::string>{"LABBB", "BEFEXT"}));
    EXPECT_EQ(catalog().ListTitles(patient, "Akten-Eingang", "", titles, codes, false), 2);
    EXPECT_EQ(codes, (std::vector<std::string>{"EING", "BEFEXT"}));
    // The titles of this group stand under sub-headings. An empty sub-heading asks for those that
    // stand directly in the group, so it does not mean "any".
    EXPECT_EQ(catalog().ListTitles(patient, "Befunde", "", titles, codes, false), 0);
    EXPECT_TRUE(titles.empty() && codes.empty());
    EXPECT_EQ(catalog().ListTitles(patient, "befunde", "Labor", titles, codes, false), 0) << "group names are exact";
}

TEST_F(CatalogTest, AllListsEveryTitleOnce)
{
    // The group passed in plays no part when everything is asked for. BEFEXT stands both in
    // Akten-Eingang and under Befunde/Labor, but is listed once, at its first place.
    EXPECT_EQ(catalog().ListTitles(patient, "Akten-Eingang", "", titles, codes, true), 5);
    EXPECT_EQ(titles, (std::vector<std::string>{"Eingangsdokument", "Externer Befund", "Blutbild", "Röntgen Thorax",
                                                "Entlassbrief"}));
    EXPECT_EQ(codes, (std::vector<std::string>{"EING", "BEFEXT", "LABBB", "RADTHX", "BRIEFENT"}));
}

TEST_F(CatalogTest, BlankGroupNamesAreListedForTheDialogToSkip)
{
    // The empty name and the one of blanks are both read as "" and merge into one group. Three
    // sections therefore give two entries.
    practice.WriteCatalog("[GRUPPE]\nNAME=\n[GRUPPE]\nNAME=Akten-Eingang\n[GRUPPE]\nNAME=  \n");
    catalog().RefreshCatalog();
    EXPECT_EQ(catalog().ListGroups(patient, list, 0), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"", "Akten-Eingang"}));
}

TEST_F(CatalogTest, RefreshRereadsTheFile)
{
    EXPECT_EQ(catalog().ListGroups(patient, list, 0), 3);
    practice.WriteCatalog("[GRUPPE]\nNAME=Neu\nTITEL=Notiz|NOTIZ\n");
    EXPECT_EQ(catalog().ListGroups(patient, list, 0), 3) << "read once, until refreshed";
    // Returns 1 when the file could be read again and 0, further down, when it is gone.
    EXPECT_EQ(catalog().RefreshCatalog(), 1);
    EXPECT_EQ(catalog().ListGroups(patient, list, 0), 1);
    EXPECT_EQ(list, std::vector<std::string>{"Neu"});
    std::filesystem::remove(practice.dir().path() / "CONFIG/AKTE/KATALOG.INI");
    EXPECT_EQ(catalog().RefreshCatalog(), 0);
    // After a failed refresh the old catalogue is no longer offered: the list comes back empty
    // instead of showing the groups read before.
    EXPECT_EQ(catalog().ListGroups(patient, list, 0), 0);
    EXPECT_TRUE(list.empty());
}

} // namespace
