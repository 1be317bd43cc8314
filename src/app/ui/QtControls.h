#pragma once

#include "suite/Controls.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>

// The suite's dialog controls on Qt widgets. Each widget carries its control
// name as objectName, and the suite-control settings of the dialog as
// properties under their setting names, so tests and style code find both.
namespace app {

class QtLabel : public QLabel, public suite::Label
{
    Q_OBJECT
public:
    explicit QtLabel(const QString &name, QWidget *parent = nullptr);

    bool Visible() const override;
    void SetVisible(bool visible) override;
    void SetFocus() override;
    std::string Caption() const override;
    void SetCaption(const std::string &caption) override;
};

class QtNVButton : public QPushButton, public suite::NVButton
{
    Q_OBJECT
public:
    explicit QtNVButton(const QString &name, QWidget *parent = nullptr);

    bool Visible() const override;
    void SetVisible(bool visible) override;
    void SetFocus() override;
    void SetClickHandler(std::function<void()> handler) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void()> m_onClick;
    bool m_hovered = false;
};

class QtNVCombo : public QComboBox, public suite::NVCombo
{
    Q_OBJECT
public:
    explicit QtNVCombo(const QString &name, QWidget *parent = nullptr);

    bool Visible() const override;
    void SetVisible(bool visible) override;
    void SetFocus() override;
    std::string Text() const override;
    void SetText(const std::string &text) override;
    std::string List(int32_t index) const override;
    int32_t ListCount() const override;
    int32_t ListIndex() const override;
    void SetListIndex(int32_t index) override;
    void Clear() override;
    void AddItem(const std::string &item) override;
    int32_t FindItem(const std::string &text) const override;
    void SetShown(bool shown) override;
    void SetClickHandler(std::function<void()> handler) override;
    void SetChangeHandler(std::function<void()> handler) override;

    // The suite's `listheight` setting: the popup's height in twips.
    void setListHeightTwips(int twips);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void applyListHeight();

    std::function<void()> m_onClick;
    std::function<void()> m_onChange;
};

class QtNVMemo : public QPlainTextEdit, public suite::NVMemo
{
    Q_OBJECT
public:
    explicit QtNVMemo(const QString &name, QWidget *parent = nullptr);

    bool Visible() const override;
    void SetVisible(bool visible) override;
    void SetFocus() override;
    std::string Text() const override;
    void SetText(const std::string &text) override;
    void SetKeyPressHandler(std::function<void(int16_t &keyCode, int16_t shift)> handler) override;

    // Upper bound on the text length in characters, held for typed, pasted,
    // dropped and composed text alike; 0 means no bound.
    void setMaxLength(int maxLength);
    int maxLength() const { return m_maxLength; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // Characters that may still be inserted in place of the current selection.
    int room() const;
    void enforceMaxLength();

    std::function<void(int16_t &, int16_t)> m_onKeyPress;
    int m_maxLength = 0;
    bool m_trimming = false;
};

// The record-tree control holds the record-entry definitions and is never
// shown; the definitions themselves live in the delegate.
class QtAkteTree : public QWidget, public suite::AkteTreeV2
{
    Q_OBJECT
public:
    QtAkteTree(const QString &name, suite::AkteTreeV2 &delegate, QWidget *parent = nullptr);

    void LoadDefinitions(const std::string &path) override;
    int16_t FindEntry(const std::string &matchCode) override;
    int16_t EntryState(int16_t &index) override;
    bool EntryCreatesEvent(int16_t &index) override;
    std::string EntryRecipient(int16_t &index) override;
    std::string EntryEventText(int16_t &index) override;

    void setVisible(bool visible) override;

private:
    suite::AkteTreeV2 &m_delegate;
};

// Runs a handler from a Qt signal or event. A failing statement of a handler
// is skipped as the handlers' convention has it; nothing may unwind through
// the event loop.
void InvokeHandler(const std::function<void()> &handler);

} // namespace app
