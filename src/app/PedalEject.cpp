#include "PedalEject.h"

#include "EmptyTableHint.h"
#include "PedalBusyControls.h"
#include "PedalWork.h"
#include "device/BankWorkInProgress.h"
#include "device/ConnectionState.h"
#include "device/VolumeDetector.h"
#include "platform/Dialogs.h"
#include "platform/DiskWatcher.h"

#include <QAction>
#include <QPointer>
#include <QWidget>
#include <memory>

const QString PedalEject::kDoneText = QStringLiteral("You can unplug the pedal now.");

PedalEject::PedalEject(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_action(new QAction(QStringLiteral("E&ject"), &parts.host))
{
    m_action->setObjectName(QStringLiteral("ejectAction"));
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    m_action->setShortcutContext(Qt::WindowShortcut);
    m_parts.host.addAction(m_action);
    connect(m_action, &QAction::triggered, this, &PedalEject::eject);
    const ConnectionState* state = &m_parts.state;
    m_parts.busy.addAction(*m_action, [state] { return state->DidDconnectVolume(); });
}

void PedalEject::refuse(const QString& cause)
{
    Dialogs::Alert alert;
    alert.messageText = QStringLiteral("The pedal was not ejected.");
    alert.informativeText = cause;
    m_parts.dialogs.runAlert(alert);
    emit finished(cause);
}

void PedalEject::eject()
{
    const QString disk = m_parts.detector.currentDisk();
    if (!m_parts.state.DidDconnectVolume() || disk.isEmpty()) {
        refuse(QStringLiteral("Please connect your Brumo+."));
        return;
    }
    if (m_parts.work.isHeld()) {
        refuse(m_parts.work.reason());
        return;
    }
    // An import or a backup in another program (brumoctl) would lose its bank half written.
    const QString busy = bankWorkInProgress(m_parts.state.volumeRoot());
    if (!busy.isEmpty()) {
        refuse(QStringLiteral("The pedal is busy: %1. Eject it once that work has ended.").arg(busy));
        return;
    }
    // Held until the watcher answers: nothing else may start on a volume being let go.
    auto hold = std::make_shared<PedalWork::Hold>(m_parts.work.acquire(PedalWork::Kind::Eject));
    // The watcher may answer after the window has gone.
    QPointer<PedalEject> self(this);
    m_parts.watcher.eject(disk, [self, hold](const QString& error) {
        hold->release();
        if (!self)
            return;
        self->done(error);
    });
}

void PedalEject::done(const QString& error)
{
    {
        if (!error.isEmpty()) {
            refuse(error);
            return;
        }
        m_parts.hint.setEjected(true);
        emit finished(QString());
    }
}
