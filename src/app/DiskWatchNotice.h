#pragma once

#include <QString>

class DiskWatcher;
class EmptyTableHint;

// Without udisks2 on the system bus no pedal can ever be detected. The window says so where
// the banks would be, with the fix, for as long as it lasts (udisks2 may start later).
namespace DiskWatchNotice {

// The text the window shows for a disk watch failure (`cause` as the watcher words it).
QString textFor(const QString& cause);

// Keeps the bank table's hint in step with the watcher's error, for as long as the hint lasts.
void attach(DiskWatcher& watcher, EmptyTableHint& hint);

} // namespace DiskWatchNotice
