#pragma once

#include <QColor>

class QApplication;
class NewBGColorButton;

// The application's one look: the dark palette and a style sheet for everything the device
// view's own sheet does not reach (message boxes, file panels, menus, the rename editor, the
// About box), one font family (the desktop's sans), and texts that keep WCAG AA contrast.
namespace AppLook {

// Colours of the look.
inline QColor window()
{
    return QColor(0x1D, 0x0E, 0x29);
}
inline QColor panel()
{
    return QColor(0x26, 0x17, 0x30);
}
inline QColor text()
{
    return QColor(0xE7, 0xE2, 0xEE);
}
inline QColor mutedText()
{
    return QColor(0xA3, 0x9B, 0xAA);
}
inline QColor accent()
{
    return QColor(0xEB, 0xE3, 0x38);
}
inline QColor line()
{
    return QColor(0x3A, 0x28, 0x4A);
}

// Palette and style sheet on the application.
void apply(QApplication& app);

// Import and Export read as buttons: an outline, and a title light enough to read (the
// preset's grey is below 4.5:1 on any background).
void applyToButtons(NewBGColorButton& importButton, NewBGColorButton& exportButton);

// WCAG 2 contrast ratio of two opaque colours (1 to 21).
double contrast(const QColor& a, const QColor& b);

} // namespace AppLook
