#pragma once

#include "suite/Controls.h"
#include "support/Standardprozeduren.h"

#include <functional>
#include <string>

namespace app {

// The import dialog's window as start-up and the handlers see it.
class DialogWindow : public support::CenterableForm
{
public:
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
    // Raised each time the window becomes the active window.
    virtual void SetActivateHandler(std::function<void()> handler) = 0;
    virtual void BringToTop() = 0;
    // Several documents in one run: "Dokument 2 von 5" beside the caption
    // ("" for none), and the close box asking as Abbrechen does.
    virtual void ShowPosition(const std::string &) {}
    virtual void SetCloseHandler(std::function<void()>) {}
};

// Every control of the dialog, by its name.
struct DialogControls
{
    suite::Label &Label1;
    suite::Label &Label5;
    suite::Label &PFilename;
    suite::Label &MATCH;
    suite::Label &ULAB;
    suite::NVCombo &CGRUPPE;
    suite::NVCombo &CTITELS;
    suite::NVCombo &CTITEL;
    suite::NVCombo &CMATCH;
    suite::NVMemo &CMEMO;
    suite::NVButton &NVButton1;
    suite::NVButton &NVButton2;
    suite::NVButton &NVButton3;
    suite::AkteTreeV2 &AkteNew;
    DialogWindow &window;
};

} // namespace app
