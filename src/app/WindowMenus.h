#pragma once

class LibraryFlows;
class QMainWindow;
class WindowActions;

// The menu bar: File (Import, Export, Quit), Pedal (Play/Pause, Stop, Rename, Refresh, Upgrade,
// and with the library's flows Back up… and Restore…) and Help (About), over the window's actions.
namespace WindowMenus {
void install(QMainWindow& window, WindowActions& actions, LibraryFlows* library = nullptr);
}
