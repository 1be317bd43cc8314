/*
 * Checks that the example practice shipped with the program is consistent in itself: its users can
 * sign in, their profiles name existing patients, and catalogue and definitions match. The fixture
 * copies the example into a temporary folder and points a session at the copy, and the tests then
 * go through the same session interface as the program. A change to the example data can therefore
 * break these tests without any change in code.
 */
#include "fakes/FakePrompts.h"
#include "fakes/TempDir.h"
#include "suite/files/FileSuite.h"
#include "support/Profile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The example practice must work with the passwords its documentation names.
class ExamplePractice : public testing::Test
{
protected:
    ExamplePractice()
    {
        // Works on a copy, since signing in may write files. The target does not exist yet and is
        // created by the recursive copy.
        std::filesystem::copy(PELLIDOR_EXAMPLE_PRACTICE, root, std::filesystem::copy_options::recursive);
        session->SetDataRoot(root);
    }

    fakes::TempDir dir;
    // Built from `dir`, and `factory` from `prompts`, so the order of declaration matters.
    std::string root = (dir.path() / "praxis").string();
    fakes::ScriptedPrompts prompts;
    suite::FileHostFactory factory{prompts};
    std::unique_ptr<suite::HostSession> session = factory.CreateSession();
};

TEST_F(ExamplePractice, DocumentedUsersSignInWithTheirPatient)
{
    const struct
    {
        const char *login, *password, *name;
    } users[] = {{"anna", "Praxis-Anna-1", "Dr. Anna Arzt"},
                 {"bernd", "Praxis-Bernd-2", "Bernd Berger"},
                 {"clara", "Praxis-Clara-3", "Clara Christ"}};
    for (const auto &u : users) {
        SCOPED_TRACE(u.login);
        // The users sign in one after another on the same session without signing out between.
        ASSERT_TRUE(session->SignIn(u.login, u.password));
        EXPECT_EQ(session->UserSettings().UserName(), u.name);
        std::string profile = root + "/CONFIG/USER/" + u.login + ".INI";
        // std::stoi throws on an empty or non-numeric text, so a profile without a usable PATID
        // fails the test here.
        int32_t patient = std::stoi(support::ReadProfileString(profile, "Patient", "PATID"));
        EXPECT_EQ(session->SelectPatient(patient, "", ""), 1) << "master data of the profile's patient";
        EXPECT_FALSE(session->PatientRecord().FieldText("GesamtName").empty());
    }
}

TEST_F(ExamplePractice, CatalogueAndDefinitionsFitTogether)
{
    ASSERT_TRUE(session->SignIn("anna", "Praxis-Anna-1"));
    auto &catalog = session->GroupCatalog();
    int32_t patient = 1500;
    std::vector<std::string> groups, subs, titles, codes;
    ASSERT_GE(catalog.ListGroups(patient, groups, 0), 1);
    EXPECT_EQ(groups[0], "Akten-Eingang");
    EXPECT_EQ(catalog.ListSubGroups(patient, "Akten-Eingang", subs, 0), 0);
    EXPECT_GT(catalog.ListSubGroups(patient, "Befunde", subs, 0), 0);

    suite::FileAkteTree tree;
    tree.LoadDefinitions(root + "/CONFIG/AKTE/STANDARD.HLA");
    // With the last argument true the titles of the whole catalogue are listed, not those of one
    // group.
    catalog.ListTitles(patient, "", "", titles, codes, true);
    for (const auto &code : codes) {
        // A title may stand without a match code and then needs no definition.
        if (!code.empty()) {
            EXPECT_GE(tree.FindEntry(code), 0) << code << " has no definition";
        }
    }
    EXPECT_GE(tree.FindEntry("QTX_EXT_FILE_LNK"), 0);

    // The example has to show each kind of definition at least once: an event with and without a
    // fixed recipient, one with a text, and an entry that creates no event.
    bool withRecipient = false, withoutRecipient = false, withText = false, withoutEvent = false;
    for (const auto &d : tree.Definitions()) {
        withRecipient |= d.createsEvent && !d.recipient.empty();
        withoutRecipient |= d.createsEvent && d.recipient.empty();
        withText |= d.createsEvent && !d.eventText.empty();
        withoutEvent |= !d.createsEvent;
    }
    EXPECT_TRUE(withRecipient && withoutRecipient && withText && withoutEvent);
}

TEST_F(ExamplePractice, FoldersTheProgramNeedsExist)
{
    EXPECT_TRUE(std::filesystem::is_directory(root + "/AKTEN"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/DATA"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/CONFIG/STDCONF.INI"));
}

} // namespace
