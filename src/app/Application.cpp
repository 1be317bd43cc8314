#include "app/Application.h"

#include "app/logic/ImportDialogLogic.h"
#include "app/preview/PreviewWindow.h"
#include "app/ui/ImportDialogWindow.h"
#include "app/ui/QtPorts.h"
#include "suite/files/Definitions.h"
#include "suite/files/FileSuite.h"
#include "suite/qt/QtSuitePrompts.h"
#include "support/Workstation.h"
#include "support/X11WindowManager.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace app {

namespace {

// The whole command-line text after the program's name, as the suite passes
// it: the arguments joined by single blanks. Taken before QApplication sees
// argv, which removes the arguments it understands itself.
std::string CommandLineText(int argc, char **argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

// Qt's X11 platform aborts the process when it cannot reach a display. The
// X connection is tried first so that a start without a desktop session ends
// with a message and status 1 instead. Other platforms (offscreen for tests,
// a Wayland session) are left to Qt.
bool NeedsX11Display()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0')
        return std::strncmp(platform, "xcb", 3) == 0;
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *session = std::getenv("XDG_SESSION_TYPE");
    return !(wayland != nullptr && *wayland != '\0' && session != nullptr && std::strcmp(session, "wayland") == 0);
}

} // namespace

// Anything but several existing regular files is the one document of the
// whole command line, as it always was (a name with blanks the caller did
// not quote arrives as several arguments).
std::vector<std::string> SeveralDocuments(int argc, char **argv)
{
    std::vector<std::string> documents;
    if (argc < 3)
        return documents;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        if (::stat(argv[i], &st) != 0 || !S_ISREG(st.st_mode))
            return {};
        documents.emplace_back(argv[i]);
    }
    return documents;
}

int RunApplication(const Variant &variant, int argc, char **argv)
{
    const std::string commandLine = CommandLineText(argc, argv);
    const std::vector<std::string> documents = SeveralDocuments(argc, argv);
    // A document that is really named "--eingang" stays a document.
    struct stat named {};
    const bool fromInbox = argc == 2 && std::string_view(argv[1]) == "--eingang" && ::stat(argv[1], &named) != 0;

    support::X11WindowManager windows;
    if (NeedsX11Display() && !windows.HasDisplay()) {
        const char *display = std::getenv("DISPLAY");
        const std::string why = display == nullptr || *display == '\0'
                                    ? std::string("die Umgebungsvariable DISPLAY ist nicht gesetzt")
                                    : "der X-Server " + std::string(display) + " antwortet nicht";
        std::fprintf(stderr,
                     "%s: Keine grafische Anzeige erreichbar (%s). Das Programm braucht eine Desktop-Sitzung; "
                     "es wurde nichts abgelegt.\n",
                     variant.programName.c_str(), why.c_str());
        return 1;
    }

    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(variant.programName));
    // The program ends only through its handlers (OK, Abbrechen, close box).
    QApplication::setQuitOnLastWindowClosed(false);
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);

    const QString caption = QString::fromStdString(variant.programName);
    ExitProgramEnd programEnd;
    suite::FileAkteTree akteTree;
    ImportDialogWindow window(variant, programEnd, akteTree);

    QtMessageBoxes messages(caption, &window);
    QtPointer pointer;
    QtBeeper beeper;
    QtProgress progress(caption, &window);
    support::SystemClock clock;
    QtScheduler scheduler(&window);
    Platform platform{messages, pointer, beeper, progress, clock, windows, programEnd, scheduler};

    suite::QtSuitePrompts prompts(&window);
    suite::FileHostFactory factory(prompts);

    ImportDialogLogic logic(variant, window.controls(), platform, factory);
    try {
        logic.Initialize();
        if (fromInbox)
            logic.LoadInbox(support::WorkstationName());
        else if (!documents.empty())
            logic.LoadDocuments(documents);
        else
            logic.Load(commandLine);
    } catch (const std::exception &) {
        // Start-up reports its own problems; an unexpected failure still
        // leaves a dialog the user can cancel.
    }
    window.ShowWindow();
    // The preview stands beside the dialog. It is made once the dialog is
    // shown, and its first page once the dialog is on screen, in a child
    // process, so start-up does not wait for either.
    std::unique_ptr<preview::PreviewWindow> previewWindow;
    QTimer::singleShot(0, &window, [&] {
        preview::RendererSettings renderer{preview::PreviewRenderer::DefaultChildProgram()};
        renderer.mayRunUnconfined = preview::MayRunUnconfined(logic.state().StdConfFile);
        previewWindow = std::make_unique<preview::PreviewWindow>(
            window, messages, [&logic] { return logic.state().UserProfileFile; }, renderer);
        logic.SetShownDocument(&previewWindow->shownDocument());
        previewWindow->ShowDocument(QString::fromStdString(window.controls().PFilename.Caption()));
        // Several documents in one run: the preview follows the one on screen.
        logic.SetCurrentDocumentHandler([&previewWindow](const std::string &path) {
            if (previewWindow)
                previewWindow->ShowDocument(QString::fromStdString(path));
        });
        previewWindow->SetPatient(QString::fromStdString(window.controls().Label5.Caption()));
        logic.SetPatientHandler([&previewWindow](const std::string &name) {
            if (previewWindow)
                previewWindow->SetPatient(QString::fromStdString(name));
        });
    });
    QApplication::exec();
    logic.SetCurrentDocumentHandler(nullptr);
    logic.SetPatientHandler(nullptr);
    logic.SetShownDocument(nullptr);
    return 0;
}

} // namespace app
