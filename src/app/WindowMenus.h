#pragma once

class QMainWindow;
class WindowActions;

// The menu bar: File (Import, Export, Quit), Pedal (Play/Pause, Stop, Rename, Refresh) and
// Help (About), over the window's actions.
namespace WindowMenus {
void install(QMainWindow& window, WindowActions& actions);
}
