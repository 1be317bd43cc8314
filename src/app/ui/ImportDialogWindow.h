#pragma once

#include "app/DialogView.h"
#include "app/Variant.h"
#include "app/ui/QtControls.h"
#include "support/Interaction.h"

#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace app {

// The window "PDF Import" with every control of the dialog, placed from the
// design-time layout in twips at the screen's logical DPI. The window only
// shows; what the controls do is wired by ImportDialogLogic.
class ImportDialogWindow : public QWidget, public DialogWindow
{
    Q_OBJECT
public:
    // The short description is limited to what the record entry's note can hold.
    static constexpr int MemoMaxLength = 250;

    // programEnd ends the program when the close box is used; akteDelegate
    // holds the record-entry definitions behind the hidden control AkteNew.
    ImportDialogWindow(const Variant &variant, support::ProgramEnd &programEnd, suite::AkteTreeV2 &akteDelegate,
                       QWidget *parent = nullptr);
    ~ImportDialogWindow() override;

    DialogControls &controls();

    // DialogWindow
    void ShowWindow() override;
    void HideWindow() override;
    void SetActivateHandler(std::function<void()> handler) override;
    void BringToTop() override;
    void ShowPosition(const std::string &text) override;
    void SetCloseHandler(std::function<void()> handler) override;

    // CenterableForm: the outer frame and the screen, in twips.
    double Width() const override;
    double Height() const override;
    double ScreenWidth() const override;
    double ScreenHeight() const override;
    void SetLeft(float left) override;
    void SetTop(float top) override;

    // Pixels taken by the window frame around the client area, as the design
    // sizes (which include the frame) assume for each kind of border.
    static QSize FrameAllowance(bool toolWindow);

    int toPixelsX(double twips) const;
    int toPixelsY(double twips) const;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void placeControl(QWidget *widget, int left, int top, int width, int height);
    void addLine(const QString &name, int x1, int y1, int x2);
    void sizeWindow();
    QSize frameExtra() const;

    Variant m_variant;
    support::ProgramEnd &m_programEnd;
    suite::AkteTreeV2 &m_akteDelegate;
    std::function<void()> m_onActivate;
    std::function<void()> m_onClose;

    QtLabel *m_label1 = nullptr;
    QtLabel *m_label5 = nullptr;
    QtLabel *m_pFilename = nullptr;
    QtLabel *m_match = nullptr;
    QtLabel *m_ulab = nullptr;
    QtNVCombo *m_cGruppe = nullptr;
    QtNVCombo *m_cTitels = nullptr;
    QtNVCombo *m_cTitel = nullptr;
    QtNVCombo *m_cMatch = nullptr;
    QtNVMemo *m_cMemo = nullptr;
    QtNVButton *m_button1 = nullptr;
    QtNVButton *m_button2 = nullptr;
    QtNVButton *m_button3 = nullptr;
    QtAkteTree *m_akteNew = nullptr;
    std::unique_ptr<DialogControls> m_controls;
};

} // namespace app
