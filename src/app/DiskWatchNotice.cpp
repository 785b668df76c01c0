#include "DiskWatchNotice.h"

#include "BrumoDeviceView.h"
#include "platform/DiskWatcher.h"

#include <QPointer>

QString DiskWatchNotice::textFor(const QString& cause)
{
    if (cause.isEmpty())
        return QString();
    return QStringLiteral("Brumo cannot see your pedal: the udisks2 service is not reachable (%1).\n"
                          "Install and start it: sudo apt install udisks2, then sudo systemctl start udisks2.\n"
                          "To try Brumo without a pedal, start it with --demo.")
        .arg(cause);
}

void DiskWatchNotice::attach(DiskWatcher& watcher, BrumoDeviceView& view)
{
    QPointer<BrumoDeviceView> target(&view);
    QObject::connect(&watcher, &DiskWatcher::errorChanged, &view, [target](const QString& error) {
        if (target)
            target->setDiskWatchProblem(textFor(error));
    });
    view.setDiskWatchProblem(textFor(watcher.errorString()));
}
