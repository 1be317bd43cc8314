#pragma once

#include "app/logic/ImportDialogLogic.h"
#include "fakes/FakeControls.h"
#include "fakes/FakePorts.h"
#include "fakes/FakeSuite.h"
#include "fakes/TempDir.h"
#include "support/Profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace logictest {

// The dialog window without widgets: records what start-up does to it.
class FakeDialogWindow : public app::DialogWindow
{
public:
    double width = 7545, height = 8925, screenWidth = 28800, screenHeight = 16200;
    // -1 stands until SetLeft or SetTop is called, so a test can tell an unplaced window from one
    // placed at 0.
    float left = -1, top = -1;
    bool shown = false;
    int shows = 0, hides = 0, broughtToTop = 0;
    std::function<void()> onActivate;
    // Optional and not owned: a test points it at its own vector to check the order of showing and
    // hiding against other logged steps. Null switches logging off.
    std::vector<std::string> *log = nullptr;

    double Width() const override { return width; }
    double Height() const override { return height; }
    double ScreenWidth() const override { return screenWidth; }
    double ScreenHeight() const override { return screenHeight; }
    void SetLeft(float l) override { left = l; }
    void SetTop(float t) override { top = t; }
    void ShowWindow() override
    {
        shown = true;
        ++shows;
        if (log)
            log->push_back("ShowWindow");
    }
    void HideWindow() override
    {
        shown = false;
        ++hides;
        if (log)
            log->push_back("HideWindow");
    }
    void SetActivateHandler(std::function<void()> h) override { onActivate = std::move(h); }
    void BringToTop() override { ++broughtToTop; }
    std::string position; // "Dokument 2 von 5" beside the caption
    std::function<void()> onClose;
    void ShowPosition(const std::string &text) override { position = text; }
    void SetCloseHandler(std::function<void()> h) override { onClose = std::move(h); }
    // Plays the window system's activation event. Before a handler is set it does nothing.
    void activate()
    {
        if (onActivate)
            onActivate();
    }
};

// Every control of the dialog as an in-memory fake, with its design-time text.
struct FakeDialog
{
    fakes::FakeLabel Label1, Label5, PFilename, MATCH, ULAB;
    fakes::FakeCombo CGRUPPE, CTITELS, CTITEL, CMATCH;
    fakes::FakeMemo CMEMO;
    fakes::FakeButton NVButton1, NVButton2, NVButton3;
    fakes::FakeAkteTree AkteNew;
    FakeDialogWindow window;
    // Declared after the fakes it is built from, because members are initialised in the order of
    // their declaration.
    app::DialogControls controls{Label1,  Label5,  PFilename, MATCH,     ULAB,      CGRUPPE,   CTITELS, CTITEL,
                                 CMATCH,  CMEMO,   NVButton1, NVButton2, NVButton3, AkteNew,   window};

    FakeDialog()
    {
        // This preset text names a group of the scripted catalogue, so start-up can list that
        // group's titles without a choice by the user.
        CGRUPPE.text = "Akten-Eingang";
        ULAB.caption = "Angemeldet als Benutzer ";
    }
};

// Hands out one scripted session, prepared by the test before start-up, and
// fresh user-settings objects (the dialog's own first, then the program-wide one).
class FakeFactory : public suite::HostFactory
{
public:
    // Owned here until CreateSession moves it out. Moving the pointer leaves the object at its
    // address, so session below stays usable as long as the new owner keeps it.
    std::unique_ptr<fakes::FakeSession> next = std::make_unique<fakes::FakeSession>();
    fakes::FakeSession *session = next.get();
    // Not owned: the caller of CreateUserSettings holds the objects, and an entry dangles once its
    // object is gone. The order is the order of creation.
    std::vector<fakes::FakeUserSettings *> settings;
    std::string loginName = "anna";
    int sessionsCreated = 0;

    std::unique_ptr<suite::HostSession> CreateSession() override
    {
        ++sessionsCreated;
        // A second call returns null unless the test has put a new session into next.
        return std::move(next);
    }
    std::unique_ptr<suite::HostUserSettings> CreateUserSettings() override
    {
        auto s = std::make_unique<fakes::FakeUserSettings>();
        // Copied at creation, so a test that wants another login name must set it before start-up.
        s->loginName = loginName;
        settings.push_back(s.get());
        return s;
    }
};

struct RegistryValue
{
    std::string key; // below "Software\Norvex Software\"
    std::string name;
    std::string value;
};

// A practice on disk: program folder with FOLIANT.INI, data root with the
// standard configuration and the user's profile, a registry store, the local
// application-data folder and a document to import.
class LogicTest : public ::testing::Test
{
protected:
    // The user's choice of a group or sub-heading by its name.
    void chooseGroup(const std::string &name)
    {
        auto i = dlg.CGRUPPE.FindItem(name);
        // A failed ASSERT leaves only this helper and not the test, which then goes on with the
        // old choice.
        ASSERT_GE(i, 0) << name;
        dlg.CGRUPPE.choose(i);
    }
    void chooseSubHeading(const std::string &name)
    {
        auto i = dlg.CTITELS.FindItem(name);
        ASSERT_GE(i, 0) << name;
        dlg.CTITELS.choose(i);
    }

    fakes::TempDir tmp;
    std::string prog, root, xdg, regFile, doc;

    FakeDialog dlg;
    FakeFactory factory;
    // Bound before start-up hands the session over, so one name serves for scripting it beforehand
    // and for reading its records afterwards.
    fakes::FakeSession &session = *factory.session;
    fakes::FakeMessages messages;
    fakes::FakePointer pointer;
    fakes::FakeBeeper beeper;
    fakes::FakeProgress progress;
    fakes::FakeClock clock;
    fakes::FakeWindowManager windows;
    fakes::FakeProgramEnd end;
    fakes::FakeScheduler scheduler;
    app::Platform platform{messages, pointer, beeper, progress, clock, windows, end, scheduler};
    // Read in create(), so another variant must be assigned before start().
    app::Variant variant = app::Variant::Pellidor();
    // Last member, hence destroyed first, while the controls, platform and factory given to it
    // still exist.
    std::unique_ptr<app::ImportDialogLogic> logic;

    void SetUp() override
    {
        prog = tmp.str() + "/prog";
        root = tmp.str() + "/praxis";
        xdg = tmp.str() + "/local";
        regFile = tmp.str() + "/HKCU.reg";
        std::filesystem::create_directories(prog);
        support::SetProgramFolderOverride(prog);
        ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        ::setenv("PELLIDOR_HKCU_FILE", regFile.c_str(), 1);

        tmp.write("prog/FOLIANT.INI", "[STANDARD]\nWORKPATH=" + root + "\n");
        tmp.write("praxis/CONFIG/STDCONF.INI", "[PATH]\nAKTEN=" + root + "/AKTEN\n"
                                               "[PROGRAM]\nIMPORTSHOWALLGROUPS=1\n"
                                               "[PROCESSING]\nSTDAKTEEventExpirationDays=14\n");
        tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n");
        writeRegistry({{"QTX", "LastUser", "anna"}});
        doc = tmp.write("Eingang/Befund 1.pdf", "%PDF-1.4\n");

        session.record.fields["GESAMTNAME"] = "Muster, Max";
        auto &cat = session.catalog;
        // The blank and the empty name are there to be filtered out: of these five names three may
        // reach the combo.
        cat.groups = {"Akten-Eingang", "Befunde", "   ", "", "Briefe"};
        cat.subGroups["Befunde"] = {"Labor", "Röntgen"};
        // The key is group and sub-heading, with an empty second part for a group that has none.
        // Each entry is a title and its match code.
        cat.titles[{"Akten-Eingang", ""}] = {{"Eingang", "EIN"}, {"Sonstiges", "SON"}};
        cat.titles[{"Befunde", "Labor"}] = {{"Blutbild", "LAB1"}, {"Urinstatus", "LAB2"}};
        cat.titles[{"Befunde", "Röntgen"}] = {{"Thorax", "RX1"}};
        cat.titles[{"Briefe", ""}] = {{"Arztbrief", "BRF"}};
    }

    void TearDown() override
    {
        support::SetProgramFolderOverride("");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("PELLIDOR_HKCU_FILE");
    }

    void writeRegistry(const std::vector<RegistryValue> &values)
    {
        std::string text = "Windows Registry Editor Version 5.00\r\n";
        for (const auto &v : values) {
            // Each value gets a section of its own, even when two values share a key.
            text += "\r\n[HKEY_CURRENT_USER\\Software\\Norvex Software\\" + v.key + "]\r\n";
            std::string escaped;
            for (char ch : v.value) {
                // Backslash and quote are escaped as .reg files require, so C:\A is written as
                // C:\\A. Names and keys are written as they are.
                if (ch == '\\' || ch == '"')
                    escaped.push_back('\\');
                escaped.push_back(ch);
            }
            text += "\"" + v.name + "\"=\"" + escaped + "\"\r\n";
        }
        tmp.write("HKCU.reg", text);
    }

    std::string localDataDir() const { return xdg + "/QTXDATA"; }
    std::string hlUser() const { return localDataDir() + "/HLUSER.INI"; }
    std::string annaProfile() const { return root + "/CONFIG/USER/anna.INI"; }

    void create()
    {
        logic = std::make_unique<app::ImportDialogLogic>(variant, dlg.controls, platform, factory);
        logic->Initialize();
    }

    void start(const std::string &commandLine)
    {
        create();
        logic->Load(commandLine);
    }

    // The quotes keep the path one argument, since the file name contains a blank.
    void startWithDocument() { start("\"" + doc + "\""); }
};

} // namespace logictest
