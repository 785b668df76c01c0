/*
 * Masks the typed text and recolours the caret once the base class has handled the focus event.
 */
#include "PassWordSecureTextField.h"

PassWordSecureTextField::PassWordSecureTextField(QWidget* parent)
    : CaretLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
}

void PassWordSecureTextField::focusInEvent(QFocusEvent* event)
{
    CaretLineEdit::focusInEvent(event);
    if (hasFocus())
        setCaretColor(focusCaretColor());
}
