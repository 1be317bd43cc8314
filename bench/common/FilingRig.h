#pragma once

// One press of OK in the benchmarks: the real filing of a document for
// patient 12345 of a data root, the dialog's controls and the platform as
// the tests' fakes (title "Befund" under Befunde / Labor, match code LAB01).
#include "fakes/FakeControls.h"
#include "fakes/FakePorts.h"
#include "fakes/FakeSuite.h"

#include "import/Filing.h"
#include "import/ImportContext.h"
#include "support/Interaction.h"

#include <string>

namespace benchsupport {

struct FilingRig
{
    explicit FilingRig(const std::string &dataRoot, const std::string &title = "Befund")
    {
        state.CurrentPatientId = 12345;
        state.StdConfFile = dataRoot + "/CONFIG/STDCONF.INI";
        state.RecordStoreRoot = dataRoot + "/AKTEN";
        state.EventExpirationDays = "30";
        CGRUPPE.text = "Befunde";
        CTITELS.text = "Labor";
        CTITEL.text = title;
        MATCH.caption = "LAB01";
    }

    // Files the document; the messages it showed are in `messages`.
    void File(const std::string &document)
    {
        PFilename.caption = document;
        import::AddFiles(ctx, document);
    }

    import::DialogState state;
    fakes::FakeSession session;
    fakes::FakeCombo CGRUPPE, CTITELS, CTITEL;
    fakes::FakeMemo CMEMO;
    fakes::FakeLabel MATCH, PFilename;
    fakes::FakeAkteTree AkteNew;
    fakes::FakeMessages messages;
    fakes::FakePointer pointer;
    fakes::FakeBeeper beeper;
    fakes::FakeProgress progress;
    support::SystemClock clock;
    fakes::FakeWindowManager windows;
    fakes::FakeProgramEnd programEnd;
    // PellidorNA's filing: the source is kept, nothing asked after it.
    import::ImportContext ctx{state,    session, CGRUPPE,  CTITELS, CTITEL, CMEMO,    MATCH,   PFilename,
                              AkteNew,  messages, pointer, beeper,  progress, clock,  windows, programEnd,
                              false};
};

} // namespace benchsupport
