#include "DiskWatcher.h"

#include <QTimer>

void DiskWatcher::eject(const QString&, EjectDone done)
{
    // Answered from the event loop like every other watcher's eject, so callers have one path.
    QTimer::singleShot(0, this, [done = std::move(done)] {
        if (done)
            done(QStringLiteral("This system cannot eject the pedal: unplug it only once nothing uses it."));
    });
}
