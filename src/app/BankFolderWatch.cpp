#include "BankFolderWatch.h"

#include "BrumoDeviceView.h"
#include "device/BankTableModel.h"
#include "device/ConnectionState.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QTimer>

BankFolderWatch::BankFolderWatch(BrumoDeviceView& view)
    : QObject(&view)
    , m_view(view)
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &BankFolderWatch::settle);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &BankFolderWatch::changed);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &BankFolderWatch::changed);
    // Every scan (connection, import, refresh, this watch) says which folders exist now.
    if (view.bankModel())
        connect(view.bankModel(), &BankTableModel::banksReloaded, this, &BankFolderWatch::follow);
}

QStringList BankFolderWatch::watched() const
{
    return m_watcher->directories() + m_watcher->files();
}

void BankFolderWatch::follow()
{
    if (const QStringList old = watched(); !old.isEmpty())
        m_watcher->removePaths(old);
    const ConnectionState* state = m_view.services().state;
    if (!state || !state->DidDconnectVolume() || !m_view.bankModel())
        return;
    QStringList paths;
    const QString root = state->volumeRoot();
    if (!root.isEmpty() && QDir(root).exists())
        paths << root;
    for (const BrumoModel& bank : m_view.bankModel()->modelNumberArray()) {
        paths << bank.MusicStr;
        // A loop or record rewritten in place changes no folder entry.
        for (const QString& file : { bank.loopPath(), bank.recordPath() })
            if (QFileInfo::exists(file))
                paths << file;
    }
    if (!paths.isEmpty())
        m_watcher->addPaths(paths);
}

void BankFolderWatch::changed()
{
    if (!m_rescanning)
        m_settle->start();
}

void BankFolderWatch::settle()
{
    const ConnectionState* state = m_view.services().state;
    if (!state || !state->DidDconnectVolume())
        return;
    // An import or export rescans when it ends; a scan now would read its half-done work.
    if (m_view.transfer() && m_view.transfer()->isBusy()) {
        m_settle->start();
        return;
    }
    qCDebug(lcDevice) << "the pedal's volume changed outside the window; rescanning";
    m_rescanning = true;
    m_view.services().dialogs->modalGate().run([this] {
        m_view.getModleNotification();
        m_rescanning = false;
    });
}
