#pragma once

#include <QRect>
#include <QSize>

class QMainWindow;
class QSettings;

// The window's size and place, kept in the preferences: restored at start (or a default size
// on the first run), saved when the window closes.
namespace WindowPlacement {
inline constexpr const char* kGeometryKey = "window/geometry";
// What the window manager's frame is allowed around the window's content (title bar, borders).
inline const QSize kFrameAllowance { 8, 36 };
// Restores the remembered place, or the first size centred; either way clamped to the screen's
// available area.
void restore(QMainWindow& window, QSettings& settings);
// The window's content rectangle `wanted`, shrunk (not below `minimum`) and moved so that it
// and its `frame` lie inside `available`.
QRect fitted(const QRect& wanted, const QRect& available, const QSize& frame, const QSize& minimum = {});
// Saves on every close of the window from now on.
void saveOnClose(QMainWindow& window, QSettings& settings);
}
