#include "app/ui/QtControls.h"

#include "suite/CallFailed.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>

namespace app {

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

QColor colorProperty(const QObject *object, const char *name, const QColor &fallback)
{
    const QVariant value = object->property(name);
    if (value.canConvert<QColor>()) {
        const QColor color = value.value<QColor>();
        if (color.isValid())
            return color;
    }
    return fallback;
}

// The suite passes a modifier mask with every key: 1 Shift, 2 Ctrl, 4 Alt.
int16_t shiftMask(Qt::KeyboardModifiers modifiers)
{
    int16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= 1;
    if (modifiers & Qt::ControlModifier)
        mask |= 2;
    if (modifiers & Qt::AltModifier)
        mask |= 4;
    return mask;
}

// Cuts text to at most room UTF-16 units without splitting a surrogate pair.
QString truncated(const QString &text, int room)
{
    if (room <= 0)
        return {};
    if (text.size() <= room)
        return text;
    int end = room;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

} // namespace

void InvokeHandler(const std::function<void()> &handler)
{
    if (!handler)
        return;
    try {
        handler();
    } catch (const std::exception &) {
        // A failing statement is skipped; the dialog stays usable.
    }
}

// ---------------------------------------------------------------- QtLabel

QtLabel::QtLabel(const QString &name, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(name);
    // Captions show patient names and file paths: never interpret them as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

bool QtLabel::Visible() const
{
    return !isHidden();
}

void QtLabel::SetVisible(bool visible)
{
    setVisible(visible);
}

void QtLabel::SetFocus()
{
    setFocus();
}

std::string QtLabel::Caption() const
{
    return toUtf8(text());
}

void QtLabel::SetCaption(const std::string &caption)
{
    setText(fromUtf8(caption));
}

// ------------------------------------------------------------- QtNVButton

QtNVButton::QtNVButton(const QString &name, QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(name);
    setAttribute(Qt::WA_Hover);
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { InvokeHandler(m_onClick); });
}

bool QtNVButton::Visible() const
{
    return !isHidden();
}

void QtNVButton::SetVisible(bool visible)
{
    setVisible(visible);
}

void QtNVButton::SetFocus()
{
    setFocus();
}

void QtNVButton::SetClickHandler(std::function<void()> handler)
{
    m_onClick = std::move(handler);
}

void QtNVButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void QtNVButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void QtNVButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor back = colorProperty(this, "backcolor", QColor(234, 237, 244));
    const QColor frameNormal = colorProperty(this, "framenormalcolor", QColor(244, 171, 34));
    const QColor frameFlash = colorProperty(this, "frameflaschcolor", QColor(249, 206, 128));
    const QColor fore = colorProperty(this, "forecolor", Qt::black);

    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 3.0;

    // A light face that darkens a little while pressed.
    QLinearGradient face(box.topLeft(), box.bottomLeft());
    if (isDown()) {
        face.setColorAt(0.0, back.darker(112));
        face.setColorAt(1.0, back.darker(104));
    } else {
        face.setColorAt(0.0, back.lighter(104));
        face.setColorAt(1.0, back);
    }
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    p.fillPath(path, face);

    // The frame lights up while the pointer is over the button or it has the focus.
    const bool lit = isEnabled() && (m_hovered || hasFocus());
    QColor frame = isEnabled() ? frameNormal : palette().color(QPalette::Disabled, QPalette::WindowText);
    p.setPen(QPen(frame, 1.0));
    p.drawPath(path);
    if (lit) {
        QPainterPath inner;
        const QRectF innerBox = box.adjusted(1.0, 1.0, -1.0, -1.0);
        inner.addRoundedRect(innerBox, radius - 1, radius - 1);
        p.setPen(QPen(frameFlash, 1.0));
        p.drawPath(inner);
    }

    // Picture and caption, centred together.
    const QPixmap pixmap = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QString caption = text();
    const QFontMetrics fm(font());
    const int gap = (!pixmap.isNull() && !caption.isEmpty()) ? 5 : 0;
    const int iconWidth = pixmap.isNull() ? 0 : iconSize().width();
    const int textWidth = caption.isEmpty() ? 0 : fm.horizontalAdvance(caption);
    const int total = iconWidth + gap + textWidth;
    int x = (width() - total) / 2;
    const int shift = isDown() ? 1 : 0;
    if (!pixmap.isNull()) {
        const int y = (height() - iconSize().height()) / 2;
        p.drawPixmap(QPoint(x + shift, y + shift), pixmap);
        x += iconWidth + gap;
    }
    if (!caption.isEmpty()) {
        p.setPen(isEnabled() ? fore : palette().color(QPalette::Disabled, QPalette::WindowText));
        p.setFont(font());
        const QRect textRect(x + shift, shift, textWidth + 1, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, caption);
    }
}

// -------------------------------------------------------------- QtNVCombo

QtNVCombo::QtNVCombo(const QString &name, QWidget *parent)
    : QComboBox(parent)
{
    setObjectName(name);
    setEditable(true);
    // Typing and Return must never add to the list; only the program fills it.
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    lineEdit()->setObjectName(name + QStringLiteral("_edit"));
    // QComboBox selects the entry equal to the edit text, and reports it as
    // activated, whenever editing ends, also by merely leaving the field. Text
    // the program wrote (the group's "Akten-Eingang", a remembered title) would
    // then raise Click as if the user had chosen it, and the group handler would
    // empty the lists behind the user's back. Leaving the field chooses nothing.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    // Only the user's choice of an entry raises Click, never a change made by the program.
    connect(this, &QComboBox::activated, this, [this](int) { InvokeHandler(m_onClick); });
    connect(this, &QComboBox::editTextChanged, this, [this](const QString &) { InvokeHandler(m_onChange); });
}

bool QtNVCombo::Visible() const
{
    return !isHidden();
}

void QtNVCombo::SetVisible(bool visible)
{
    setVisible(visible);
}

void QtNVCombo::SetFocus()
{
    setFocus();
}

std::string QtNVCombo::Text() const
{
    return toUtf8(currentText());
}

void QtNVCombo::SetText(const std::string &text)
{
    setEditText(fromUtf8(text));
}

std::string QtNVCombo::List(int32_t index) const
{
    if (index < 0 || index >= count())
        throw suite::CallFailed("list index out of range");
    return toUtf8(itemText(index));
}

int32_t QtNVCombo::ListCount() const
{
    return count();
}

int32_t QtNVCombo::ListIndex() const
{
    return currentIndex();
}

void QtNVCombo::SetListIndex(int32_t index)
{
    if (index < -1 || index >= count())
        throw suite::CallFailed("list index out of range");
    setCurrentIndex(index);
}

void QtNVCombo::Clear()
{
    const QString kept = currentText();
    clear();
    setEditText(kept);
}

void QtNVCombo::AddItem(const std::string &item)
{
    // QComboBox selects the first entry added to an empty list; the suite's
    // combo leaves the selection and the edit text alone.
    const QString kept = currentText();
    const int keptIndex = currentIndex();
    addItem(fromUtf8(item));
    if (currentIndex() != keptIndex) {
        setCurrentIndex(keptIndex);
        setEditText(kept);
    } else if (currentText() != kept) {
        setEditText(kept);
    }
}

int32_t QtNVCombo::FindItem(const std::string &text) const
{
    const QString wanted = fromUtf8(text);
    for (int i = 0; i < count(); ++i)
        if (itemText(i) == wanted)
            return i;
    return -1;
}

void QtNVCombo::SetShown(bool shown)
{
    setVisible(shown);
}

void QtNVCombo::SetClickHandler(std::function<void()> handler)
{
    m_onClick = std::move(handler);
}

void QtNVCombo::SetChangeHandler(std::function<void()> handler)
{
    m_onChange = std::move(handler);
}

void QtNVCombo::setListHeightTwips(int twips)
{
    setProperty("listheight", twips);
    applyListHeight();
}

void QtNVCombo::applyListHeight()
{
    const QVariant twips = property("listheight");
    if (!twips.isValid())
        return;
    const int listPixels = static_cast<int>(std::lround(twips.toDouble() * logicalDpiY() / 1440.0));
    const int rowHeight = std::max(1, fontMetrics().height() + 4);
    setMaxVisibleItems(std::max(1, listPixels / rowHeight));
    view()->setMaximumHeight(std::max(rowHeight, listPixels));
}

void QtNVCombo::focusInEvent(QFocusEvent *event)
{
    QComboBox::focusInEvent(event);
    // `autoselect`: entering the combo selects its text, so typing replaces it.
    if (property("autoselect").toBool() && lineEdit())
        QTimer::singleShot(0, lineEdit(), &QLineEdit::selectAll);
}

void QtNVCombo::wheelEvent(QWheelEvent *event)
{
    // Turning the wheel over a field the user is not working in scrolls past
    // it; it must not choose another group or title on the way.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void QtNVCombo::changeEvent(QEvent *event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyListHeight();
}

// --------------------------------------------------------------- QtNVMemo

QtNVMemo::QtNVMemo(const QString &name, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(name);
    setTabChangesFocus(true);
    connect(document(), &QTextDocument::contentsChanged, this, &QtNVMemo::enforceMaxLength);
}

bool QtNVMemo::Visible() const
{
    return !isHidden();
}

void QtNVMemo::SetVisible(bool visible)
{
    setVisible(visible);
}

void QtNVMemo::SetFocus()
{
    setFocus();
}

std::string QtNVMemo::Text() const
{
    return toUtf8(toPlainText());
}

void QtNVMemo::SetText(const std::string &text)
{
    setPlainText(QString::fromStdString(text));
}

void QtNVMemo::SetKeyPressHandler(std::function<void(int16_t &, int16_t)> handler)
{
    m_onKeyPress = std::move(handler);
}

void QtNVMemo::setMaxLength(int maxLength)
{
    m_maxLength = std::max(0, maxLength);
    enforceMaxLength();
}

int QtNVMemo::room() const
{
    if (m_maxLength <= 0)
        return INT32_MAX;
    const QTextCursor cursor = textCursor();
    const int selected = cursor.selectionEnd() - cursor.selectionStart();
    return m_maxLength - (static_cast<int>(toPlainText().size()) - selected);
}

void QtNVMemo::keyPressEvent(QKeyEvent *event)
{
    QString typed = event->text();
    const bool newline = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (newline)
        typed = QStringLiteral("\r");
    // Only keys that put a character into the text are reported; editing and
    // navigation keys (Backspace, Delete, arrows, shortcuts) pass untouched.
    const bool character = newline || (!typed.isEmpty() && typed.at(0).isPrint() &&
                                       !(event->modifiers() & Qt::ControlModifier));
    if (!character) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }

    const int16_t original = static_cast<int16_t>(typed.at(0).unicode());
    int16_t keyCode = original;
    if (m_onKeyPress) {
        try {
            m_onKeyPress(keyCode, shiftMask(event->modifiers()));
        } catch (const std::exception &) {
            // The handler's failing statement is skipped; the key goes through unchanged.
            keyCode = original;
        }
    }
    if (keyCode == 0) {
        event->accept();
        return;
    }
    const QString inserted = keyCode == original ? (newline ? QStringLiteral("\n") : typed)
                                                 : QString(QChar(static_cast<char16_t>(keyCode)));
    if (inserted.size() > room()) {
        event->accept();
        return;
    }
    if (keyCode == original) {
        QPlainTextEdit::keyPressEvent(event);
    } else {
        insertPlainText(inserted);
        event->accept();
    }
}

void QtNVMemo::inputMethodEvent(QInputMethodEvent *event)
{
    if (m_maxLength > 0 && event->commitString().size() > room()) {
        QInputMethodEvent cut(event->preeditString(), event->attributes());
        cut.setCommitString(truncated(event->commitString(), room()), event->replacementStart(),
                            event->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void QtNVMemo::insertFromMimeData(const QMimeData *source)
{
    if (m_maxLength <= 0 || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = truncated(source->text(), room());
    if (!text.isEmpty())
        insertPlainText(text);
}

void QtNVMemo::enforceMaxLength()
{
    // Last line of defence for any way in not covered above: cut the excess
    // from the end so the limit always holds.
    if (m_trimming || m_maxLength <= 0)
        return;
    const QString all = toPlainText();
    if (all.size() <= m_maxLength)
        return;
    m_trimming = true;
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(truncated(all, m_maxLength).size()));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_trimming = false;
}

// ------------------------------------------------------------- QtAkteTree

QtAkteTree::QtAkteTree(const QString &name, suite::AkteTreeV2 &delegate, QWidget *parent)
    : QWidget(parent)
    , m_delegate(delegate)
{
    setObjectName(name);
    QWidget::setVisible(false);
}

void QtAkteTree::setVisible(bool)
{
    // Holds definitions only; it never appears on screen.
    QWidget::setVisible(false);
}

void QtAkteTree::LoadDefinitions(const std::string &path)
{
    m_delegate.LoadDefinitions(path);
}

int16_t QtAkteTree::FindEntry(const std::string &matchCode)
{
    return m_delegate.FindEntry(matchCode);
}

int16_t QtAkteTree::EntryState(int16_t &index)
{
    return m_delegate.EntryState(index);
}

bool QtAkteTree::EntryCreatesEvent(int16_t &index)
{
    return m_delegate.EntryCreatesEvent(index);
}

std::string QtAkteTree::EntryRecipient(int16_t &index)
{
    return m_delegate.EntryRecipient(index);
}

std::string QtAkteTree::EntryEventText(int16_t &index)
{
    return m_delegate.EntryEventText(index);
}

} // namespace app
