#pragma once

#include <QString>

// Whether other work (an import, a backup, a restore, in this process or another) holds one of
// the banks' locks on the volume right now: the Busy text of the first bank held ("BANK3 is in
// use by brumoctl (process 4711 on studio)"), or empty when none is. Never waits. Each lock is
// let go again at once: a caller that goes on to unmount the volume must not hold files on it.
QString bankWorkInProgress(const QString& volumeRoot);
