#include "DeviceNameTextField.h"

#include "formats/TrackNameFilter.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>

const QString DeviceNameTextField::kRuleText
    = QStringLiteral("Up to 18 letters (A\u2013Z, a\u2013z) and digits, no spaces");

DeviceNameTextField::DeviceNameTextField(NotificationCenter* center, QWidget* parent)
    : QLineEdit(parent)
    , m_center(center)
{
    // textEdited comes only from the user, never from setText: the revert below does not
    // feed back into the filter.
    connect(this, &QLineEdit::textEdited, this, &DeviceNameTextField::controlTextDidChange);
    setPlaceholderText(QStringLiteral("Up to 18 letters and digits"));
    setToolTip(QStringLiteral("A track name has up to 18 letters (A–Z, a–z) and digits, no spaces."));
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_editing)
            m_idleText = text;
    });
}

void DeviceNameTextField::beginFrom(const QString& shown)
{
    m_editing = true;
    m_textAtBegin = shown;
    m_modifyNameTemporary = shown;
}

void DeviceNameTextField::controlTextDidBeginEditing()
{
    if (!m_editing)
        beginFrom(text());
}

void DeviceNameTextField::controlTextDidChange()
{
    if (m_reverting)
        return;
    if (!m_editing)
        beginFrom(m_idleText);
    const QString current = text();
    const QString accepted = m_modifyNameTemporary.value_or(QString());
    // The rule judges what was typed, not the name it went into: a name that an import wrote
    // with spaces stays editable.
    if (TrackNameFilter::acceptsEdit(accepted, current, m_textAtBegin)) {
        m_modifyNameTemporary = current;
        return;
    }
    // A paste (or a drop) of text with spaces or punctuation keeps what the rule allows of it,
    // rather than vanishing; a single refused key press is undone as before.
    if (const std::optional<QString> kept = keepAllowedPart(accepted, current, cursorPosition())) {
        const int caret = cursorPosition() - static_cast<int>(current.size() - kept->size());
        m_modifyNameTemporary = *kept;
        m_reverting = true;
        setText(*kept);
        setCursorPosition(std::clamp(caret, 0, static_cast<int>(kept->size())));
        m_reverting = false;
        showRule();
        return;
    }
    // Keep the caret where it was before the refused change, not at the end of the text.
    const int caret = cursorPosition() - static_cast<int>(current.size() - accepted.size());
    m_reverting = true;
    setText(accepted);
    setCursorPosition(std::clamp(caret, 0, static_cast<int>(accepted.size())));
    m_reverting = false;
    showRule();
}

void DeviceNameTextField::showRule()
{
    emit ruleApplied();
    QWidget* host = parentWidget();
    if (!host)
        return;
    if (!m_ruleNote) {
        m_ruleNote = new QLabel(kRuleText, host);
        m_ruleNote->setObjectName(QStringLiteral("nameRuleNote"));
        m_ruleNote->setStyleSheet(QStringLiteral("QLabel#nameRuleNote { background-color: #EBE338; color: #1D0E29;"
                                                 " border-radius: 4px; padding: 3px 8px; font-size: 12px; }"));
        m_ruleNote->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The note belongs to the parent, so it must not outlive the field.
        connect(this, &QObject::destroyed, m_ruleNote, &QObject::deleteLater);
    }
    if (!m_ruleTimer) {
        m_ruleTimer = new QTimer(this);
        m_ruleTimer->setSingleShot(true);
        connect(m_ruleTimer, &QTimer::timeout, this, [this] {
            if (m_ruleNote)
                m_ruleNote->hide();
        });
    }
    m_ruleNote->adjustSize();
    // Just below the field, or above it when the field sits at the bottom of its parent.
    const QRect field = geometry();
    int y = field.bottom() + 2;
    if (y + m_ruleNote->height() > host->height())
        y = field.top() - m_ruleNote->height() - 2;
    const int x = std::clamp(field.left(), 0, std::max(0, host->width() - m_ruleNote->width()));
    m_ruleNote->move(x, y);
    m_ruleNote->show();
    m_ruleNote->raise();
    m_ruleTimer->start(kRuleShownMs);
}

void DeviceNameTextField::hideEvent(QHideEvent* event)
{
    QLineEdit::hideEvent(event);
    if (m_ruleNote)
        m_ruleNote->hide();
}

std::optional<QString> DeviceNameTextField::keepAllowedPart(const QString& before, const QString& after, int caret)
{
    const auto [start, inserted] = TrackNameFilter::insertion(before, after);
    if (inserted.size() < 2 || caret < start)
        return std::nullopt;
    QString allowed;
    for (const QChar c : inserted)
        if (TrackNameFilter::isAllowed(c))
            allowed.append(c);
    const QString head = after.left(start);
    const QString rest = after.mid(start + inserted.size());
    // A long name the pedal already holds may keep its length; a new one gets 18 characters.
    const qsizetype room = std::max<qsizetype>(TrackNameFilter::kMaxLength, before.size());
    allowed.truncate(std::max<qsizetype>(0, room - head.size() - rest.size()));
    const QString kept = head + allowed + rest;
    if (allowed.isEmpty() || !TrackNameFilter::acceptsEdit(before, kept))
        return std::nullopt;
    return kept;
}

void DeviceNameTextField::controlTextDidEndEditing()
{
    if (!m_editing)
        return;
    m_editing = false;
    const QString name = text();
    m_idleText = name;
    if (m_center)
        emit m_center->getTableViewCellName(name);
    else
        qCWarning(lcUi) << "name field without a notification centre: the name is not announced";
    emit editEnded(name);
}

void DeviceNameTextField::abortEditing()
{
    if (!m_editing)
        return;
    // Escape takes nothing back to the pedal: the name it began with is shown again and no
    // record is written, not even on a bank that has none yet.
    m_editing = false;
    m_reverting = true;
    setText(m_textAtBegin);
    m_reverting = false;
    m_idleText = m_textAtBegin;
    emit editAborted();
}

void DeviceNameTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    controlTextDidBeginEditing();
}

void DeviceNameTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A context menu or a completer popup takes the focus for a moment; the edit goes on.
    if (event->reason() != Qt::PopupFocusReason)
        controlTextDidEndEditing();
}

void DeviceNameTextField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        QLineEdit::keyPressEvent(event);
        controlTextDidEndEditing();
        return;
    case Qt::Key_Escape:
        abortEditing();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

std::optional<DeviceNameTextField::EditState> DeviceNameTextField::suspendEdit()
{
    if (!m_editing)
        return std::nullopt;
    EditState state { text(), m_textAtBegin, m_modifyNameTemporary, cursorPosition() };
    m_editing = false;
    return state;
}

void DeviceNameTextField::resumeEdit(const EditState& state)
{
    m_editing = true;
    m_textAtBegin = state.textAtBegin;
    m_modifyNameTemporary = state.accepted;
    m_reverting = true;
    setText(state.text);
    m_reverting = false;
    setCursorPosition(std::clamp(state.cursor, 0, static_cast<int>(state.text.size())));
}
