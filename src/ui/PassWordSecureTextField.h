#pragma once

#include "CaretLineEdit.h"

// A password field whose caret turns yellow (hex E6E02C) once it has the keyboard focus.
class PassWordSecureTextField : public CaretLineEdit {
    Q_OBJECT
public:
    explicit PassWordSecureTextField(QWidget* parent = nullptr);

    static QColor focusCaretColor() { return QColor(230, 224, 44); }

protected:
    void focusInEvent(QFocusEvent* event) override;
};
