#pragma once

#include "app/DialogView.h"
#include "app/Variant.h"
#include "import/DialogState.h"
#include "import/ShownDocument.h"
#include "records/RecordStore.h"
#include "suite/Host.h"
#include "support/Interaction.h"
#include "support/WindowManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

// The platform as the dialog's handlers reach it.
struct Platform
{
    support::MessageBoxes &messages;
    support::Pointer &pointer;
    support::Beeper &beeper;
    support::Progress &progress;
    support::Clock &clock;
    support::WindowManager &windows;
    support::ProgramEnd &programEnd;
    support::Scheduler &scheduler;
};

// State and handlers of the import dialog, independent of the widgets that
// show it: the same code runs in the real window and in tests.
class ImportDialogLogic
{
public:
    ImportDialogLogic(const Variant &variant, DialogControls &controls, Platform &platform,
                      suite::HostFactory &factory);
    ~ImportDialogLogic();

    // Window created: determines DataRoot.
    void Initialize();
    // Window loaded: configuration, user, patient, sign-in, lists. May end the
    // program; returns when the dialog is to be shown.
    void Load(const std::string &commandLine);
    // Several documents, each an existing regular file: filed one after
    // another in this one dialog, then a summary. Ends the program with
    // status 0 when all were filed, 3 when any was not.
    void LoadDocuments(const std::vector<std::string> &documents);
    // The scanner's inbox of the signed-in user: the oldest ready document,
    // then the next, until none is ready. `host` names this workstation in
    // the inbox's claim folder.
    void LoadInbox(const std::string &host);
    // Told the path of each document as it becomes the one the dialog files
    // (for a preview beside the dialog).
    void SetCurrentDocumentHandler(std::function<void(const std::string &path)> handler);
    // Told the name of the patient the dialog files for, at the start and
    // whenever the suite's current patient changes (for the preview's caption).
    void SetPatientHandler(std::function<void(const std::string &name)> handler);

    // The dialog's public methods.
    std::string idpath(const int32_t &id) const;
    std::string idAkte(const int32_t &id) const;
    void ListItems(bool &All);
    void RefreshGroups();
    void AddFiles(const std::string &PDFFileName);

    import::DialogState &state();

    // What the preview showed, asked by OK before filing; nullptr for none.
    void SetShownDocument(import::ShownDocument *shown);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace app
