#pragma once

#include <QString>

class Dialogs;
class QSettings;

// The note at a start after a firmware update that did not finish (the program was killed or
// quit while the pedal took its firmware). The pedal keeps its updater until it has a whole
// firmware, so the person is told what it will do and what to do: plug it in and run Upgrade
// with the same file. The marker is the program's own (AppSettings), set at the update's start
// and cleared at its end; the note shows once and clears it.
namespace UnfinishedUpdateNote {

extern const QString kTitle; // "The last firmware update did not finish."
extern const QString kText;

// Shows the note when the marker is set, then clears it; false when there was nothing to say.
bool showIfNeeded(QSettings& settings, Dialogs& dialogs);

} // namespace UnfinishedUpdateNote
