#pragma once

class QMainWindow;
class QSettings;

// The window's size and place, kept in the preferences: restored at start (or a default size
// on the first run), saved when the window closes.
namespace WindowPlacement {
inline constexpr const char* kGeometryKey = "window/geometry";
void restore(QMainWindow& window, QSettings& settings);
// Saves on every close of the window from now on.
void saveOnClose(QMainWindow& window, QSettings& settings);
}
