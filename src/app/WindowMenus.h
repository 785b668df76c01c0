#pragma once

class HistoryFlows;
class LibraryFlows;
class PedalBusyControls;
class QAction;
class QMainWindow;
class WindowActions;

// The menu bar: File (Import, Export, Quit), with `history` Edit (Undo, Redo, History…,
// Preferences…), Pedal (Play/Pause, Stop, Rename, Refresh, Upgrade,
// and with the library's flows Back up… and Restore…; with `history`, History… again) and Help (About), over the
// window's actions. With `eject`, Pedal ends with Eject. With `busy`, File and Pedal show why their entries are off
// while work holds the pedal.
namespace WindowMenus {
void install(QMainWindow& window, WindowActions& actions, LibraryFlows* library = nullptr,
    PedalBusyControls* busy = nullptr, QAction* eject = nullptr, HistoryFlows* history = nullptr);
}
