/*
 * Turns the disk watcher's error into the text of the bank table's hint, once on attaching and
 * again at each errorChanged.
 */
#include "DiskWatchNotice.h"

#include "EmptyTableHint.h"
#include "platform/DiskWatcher.h"

QString DiskWatchNotice::textFor(const QString& cause)
{
    if (cause.isEmpty())
        return QString();
    return QStringLiteral("Brumo cannot see your pedal: the udisks2 service is not reachable (%1).\n"
                          "Install and start it: sudo apt install udisks2, then sudo systemctl start udisks2.\n"
                          "To try Brumo without a pedal, start it with --demo.")
        .arg(cause);
}

void DiskWatchNotice::attach(DiskWatcher& watcher, EmptyTableHint& hint)
{
    // The hint is the context: gone with it, the connection goes too.
    QObject::connect(&watcher, &DiskWatcher::errorChanged, &hint,
        [target = &hint](const QString& error) { target->setDiskWatchProblem(textFor(error)); });
    // The connection hears only later changes, so an error the watcher already holds is read here;
    // an empty one gives an empty text, which means no problem.
    hint.setDiskWatchProblem(textFor(watcher.errorString()));
}
