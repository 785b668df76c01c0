#include "DeviceNameTextField.h"

#include "device/TrackNameFilter.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <algorithm>

DeviceNameTextField::DeviceNameTextField(NotificationCenter* center, QWidget* parent)
    : QLineEdit(parent)
    , m_center(center)
{
    // textEdited comes only from the user, never from setText: the revert below does not
    // feed back into the filter.
    connect(this, &QLineEdit::textEdited, this, &DeviceNameTextField::controlTextDidChange);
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
    if (TrackNameFilter::accepts(current)) {
        m_modifyNameTemporary = current;
        return;
    }
    const QString accepted = m_modifyNameTemporary.value_or(QString());
    // Keep the caret where it was before the refused change, not at the end of the text.
    const int caret = cursorPosition() - static_cast<int>(current.size() - accepted.size());
    m_reverting = true;
    setText(accepted);
    setCursorPosition(std::clamp(caret, 0, static_cast<int>(accepted.size())));
    m_reverting = false;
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
    m_reverting = true;
    setText(m_textAtBegin);
    m_reverting = false;
    controlTextDidEndEditing();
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
