#pragma once

#include "app/preview/PreviewRenderer.h"
#include "app/preview/SourceGuard.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QShortcut;

namespace app::preview {

// Where the preview's frame goes: to the right of the dialog's frame, level
// with its top; to its left when the screen has no room on the right; when
// neither side has room for its full width, narrower on the roomier side;
// only when that would make it too narrow to read, at the screen's right
// edge over the dialog.
QRect PreviewPlacement(const QRect &dialogFrame, const QSize &previewFrame, const QRect &screenArea);

// The window "Vorschau – <name>" beside the dialog: page 1 of a PDF or the
// image, scaled to fit, with "Seite 1 von N", Bild auf/ab and buttons to
// turn pages; for a type that cannot be shown, its icon, name, size and
// date. Pages are made by the child program (PreviewRenderer), so the
// dialog never waits for them. The window stands to the right of the dialog
// (to the left when the screen has no room there), follows it, has no
// task-bar button and goes with it. The close box hides it; F9 in the dialog
// or in the preview hides and shows it again, and the choice is remembered
// in the user's profile ("[VORSCHAU]" "Anzeigen").
class PreviewWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *ProfileSection = "VORSCHAU";
    static constexpr const char *ProfileKey = "Anzeigen";

    // profileFile names the current user's profile each time it is needed
    // (the user may change by signing in again).
    PreviewWindow(QWidget &dialog, support::MessageBoxes &messages, std::function<std::string()> profileFile,
                  RendererSettings settings = {PreviewRenderer::DefaultChildProgram()});
    ~PreviewWindow() override;

    // The dialog's document is now this one: shown from page 1, unless the
    // user chose to hide the preview. May be called again for another document.
    void ShowDocument(const QString &path);

    // The patient the document is to be filed for, named in the caption.
    void SetPatient(const QString &name);

    // For OK: whether the document is still the one shown.
    import::ShownDocument &shownDocument();

    // Hides or shows the preview as the user asked, and remembers it.
    void SetWanted(bool wanted);
    bool Wanted() const;

    void NextPage();
    void PreviousPage();

    // What is on show, for tests.
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    const QImage &pageImage() const { return m_image; }
    QString statusText() const;
    QString failureText() const { return m_failure; }
    bool rendering() const { return m_renderer->Busy(); }

signals:
    // A page, a failure or the description of the document is on show.
    void Updated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void onRendered(const RenderedPage &page);
    void showDescription(const QString &reason);
    void showPicture();
    void updateControls();
    void place();
    bool readWanted() const;
    bool dialogOnScreen() const;
    void writeWanted(bool wanted);
    void updateTitle();

    QWidget &m_dialog;
    QString m_patient;
    std::function<std::string()> m_profileFile;
    PreviewRenderer *m_renderer = nullptr;
    std::unique_ptr<SourceGuard> m_guard;
    QLabel *m_icon = nullptr;
    QLabel *m_picture = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QShortcut *m_toggle = nullptr;

    QString m_path;
    int m_page = 1;
    int m_pageCount = 0;
    QImage m_image;
    QString m_failure;
    bool m_wanted = true;
    bool m_wantedRead = false;
    bool m_waitingForDialog = false;
    bool m_watchingWindow = false;
};

} // namespace app::preview
