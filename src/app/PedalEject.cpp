#include "PedalEject.h"

#include "AppLook.h"
#include "EmptyTableHint.h"
#include "PedalBusyControls.h"
#include "PedalWork.h"
#include "device/BankWorkInProgress.h"
#include "device/ConnectionState.h"
#include "device/VolumeDetector.h"
#include "platform/Dialogs.h"
#include "platform/DiskWatcher.h"

#include <QAction>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <memory>

const QString PedalEject::kDoneText = QStringLiteral("You can unplug the pedal now.");
const QString PedalEject::kButtonToolTip = QStringLiteral("Eject the pedal (Ctrl+J)");

namespace {

// The eject sign (a triangle over a bar), drawn rather than taken from a font or an icon theme:
// the desktop may have neither the ⏏ glyph nor a "media-eject" icon.
QIcon ejectIcon(const QColor& colour, const QColor& off)
{
    QIcon icon;
    for (const auto& [mode, c] : { std::pair { QIcon::Normal, colour }, std::pair { QIcon::Disabled, off } }) {
        for (const int dpr : { 1, 2 }) {
            const int side = 16 * dpr;
            QPixmap pixmap(side, side);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            QPainterPath triangle;
            triangle.moveTo(8, 2.5);
            triangle.lineTo(14, 9);
            triangle.lineTo(2, 9);
            triangle.closeSubpath();
            p.fillPath(triangle, c);
            p.fillRect(QRectF(2, 11, 12, 2.5), c);
            p.end();
            pixmap.setDevicePixelRatio(dpr);
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

} // namespace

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

void PedalEject::attachButton(QToolButton& button)
{
    button.setIcon(ejectIcon(AppLook::text(), AppLook::mutedText().darker(140)));
    button.setIconSize(QSize(16, 16));
    QSizePolicy policy = button.sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button.setSizePolicy(policy);
    connect(&button, &QToolButton::clicked, m_action, &QAction::trigger);
    m_button = &button;
    // The busy controls set the action's state on every change of the gate.
    connect(m_action, &QAction::changed, this, &PedalEject::refreshButton);
    refreshButton();
}

void PedalEject::refreshButton()
{
    QToolButton* b = m_button.data();
    if (!b)
        return;
    b->setVisible(m_parts.state.DidDconnectVolume());
    b->setEnabled(m_action->isEnabled());
    // The action's tooltip is the gate's reason while work holds the pedal, else empty.
    b->setToolTip(m_parts.work.isHeld() ? m_parts.work.reason() : kButtonToolTip);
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
