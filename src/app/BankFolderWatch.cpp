/*
 * Rescans the bank table when the visible content of the pedal's volume differs from a stored text
 * snapshot. Watcher signals reach changed(), which starts a single-shot timer; settle() then
 * compares the volume with m_seen and, through the modal gate, asks the bank model for a scan. The
 * model's banksReloaded leads back to follow(), which rebuilds the watched paths and takes the
 * next snapshot. While work holds the pedal, events only set m_changedWhileHeld, which
 * workChanged() turns into a timer start on release.
 */
#include "BankFolderWatch.h"

#include "PedalWork.h"
#include "device/BankTableModel.h"
#include "device/ConnectionState.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QTimer>

BankFolderWatch::BankFolderWatch(
    BankTableModel& banks, const ConnectionState& state, Dialogs& dialogs, PedalWork& work, QObject* parent)
    : QObject(parent)
    , m_banks(banks)
    , m_state(state)
    , m_dialogs(dialogs)
    , m_work(work)
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &BankFolderWatch::settle);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &BankFolderWatch::changed);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &BankFolderWatch::changed);
    // Every scan (connection, import, refresh, this watch) says which folders exist now.
    connect(&banks, &BankTableModel::banksReloaded, this, &BankFolderWatch::follow);
    connect(&work, &PedalWork::changed, this, &BankFolderWatch::workChanged);
}

QStringList BankFolderWatch::watched() const
{
    return m_watcher->directories() + m_watcher->files();
}

void BankFolderWatch::follow()
{
    if (const QStringList old = watched(); !old.isEmpty())
        m_watcher->removePaths(old);
    // Cleared before the connection check, so that without a pedal outsideChange() finds no
    // folders and reports nothing.
    m_folders.clear();
    m_seen.clear();
    if (!m_state.DidDconnectVolume())
        return;
    QStringList paths;
    const QString root = m_state.volumeRoot();
    if (!root.isEmpty() && QDir(root).exists())
        m_folders << root;
    for (const BrumoModel& bank : m_banks.modelNumberArray()) {
        m_folders << bank.MusicStr;
        // A loop or record rewritten in place changes no folder entry.
        for (const QString& file : { bank.loopPath(), bank.recordPath() })
            if (QFileInfo::exists(file))
                paths << file;
    }
    paths = m_folders + paths;
    if (!paths.isEmpty())
        m_watcher->addPaths(paths);
    m_seen = visibleState();
}

QString BankFolderWatch::visibleState() const
{
    QString state;
    for (const QString& folder : m_folders) {
        state += folder + u'\n';
        // QDir leaves hidden entries out unless asked: our locks, notes and temporaries.
        const QFileInfoList entries
            = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& entry : entries) {
            // A file A.WAV of 1000 bytes modified at 5000 ms gives the line "A.WAV 1000 5000"; a
            // subfolder gives its name alone.
            state += entry.fileName();
            // A folder's own time changes with every hidden file made in it; only files count.
            if (entry.isFile())
                state += QStringLiteral(" %1 %2").arg(entry.size()).arg(entry.lastModified().toMSecsSinceEpoch());
            state += u'\n';
        }
    }
    return state;
}

bool BankFolderWatch::outsideChange() const
{
    return !m_folders.isEmpty() && visibleState() != m_seen;
}

void BankFolderWatch::changed()
{
    if (m_work.isHeld()) {
        m_changedWhileHeld = true;
        return;
    }
    // Starting a running timer restarts it: events at 0 and 300 ms lead to one settle() at 700 ms.
    // During a pending rescan events can be dropped, as the gated step compares the volume again
    // itself.
    if (!m_rescanning)
        m_settle->start();
}

void BankFolderWatch::workChanged(bool held)
{
    if (held) {
        // A timer still pending when work begins becomes the flag, so its change is looked at
        // after release.
        if (m_settle->isActive()) {
            m_settle->stop();
            m_changedWhileHeld = true;
        }
        return;
    }
    if (m_changedWhileHeld) {
        m_changedWhileHeld = false;
        m_settle->start();
    }
}

void BankFolderWatch::settle()
{
    if (!m_state.DidDconnectVolume())
        return;
    if (m_work.isHeld()) {
        m_changedWhileHeld = true;
        return;
    }
    if (!outsideChange()) {
        qCDebug(lcDevice) << "the pedal's volume shows what the last scan saw; no rescan";
        return;
    }
    qCDebug(lcDevice) << "the pedal's volume changed outside the window; rescanning";
    m_rescanning = true;
    // The gate may run this after a message box has closed, when the watch may be gone; hence the
    // QPointer and the repeated checks.
    m_dialogs.modalGate().run([self = QPointer<BankFolderWatch>(this)] {
        if (!self)
            return;
        self->m_rescanning = false;
        // Work may have begun, or rescanned, while a message box was open.
        if (self->m_work.isHeld())
            self->m_changedWhileHeld = true;
        else if (self->outsideChange())
            self->m_banks.getModleNotification();
    });
}
