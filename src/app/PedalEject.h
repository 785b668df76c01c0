#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ConnectionState;
class Dialogs;
class DiskWatcher;
class EmptyTableHint;
class PedalBusyControls;
class PedalWork;
class QAction;
class QToolButton;
class QWidget;
class VolumeDetector;

// Pedal → Eject (Ctrl+J): lets the pedal's volume go so it can be unplugged without losing
// what the kernel still caches. It holds the pedal gate (PedalWork, kind Eject) for the whole
// of it, so it is off with the gate's reason while a transfer, library work or a firmware
// update runs, and nothing else starts while the volume is let go. Work of another process
// on a bank (a brumoctl import) refuses it too. A refusal or a busy volume is told with its
// cause and the pedal stays; on success the disk leaves (the table empties) and the table's
// hint says "You can unplug the pedal now." until a pedal connects again.
class PedalEject : public QObject {
    Q_OBJECT
public:
    static const QString kDoneText; // "You can unplug the pedal now."
    static const QString kButtonToolTip; // "Eject the pedal (Ctrl+J)"

    struct Parts {
        QWidget& host; // carries the action, so its shortcut works anywhere in the window
        PedalWork& work;
        PedalBusyControls& busy;
        DiskWatcher& watcher;
        const VolumeDetector& detector; // which disk is the pedal
        const ConnectionState& state;
        Dialogs& dialogs;
        EmptyTableHint& hint;
    };
    explicit PedalEject(Parts parts, QObject* parent = nullptr);

    QAction* action() const { return m_action; }
    // The small button beside the pedal's logo: it runs the action and follows it, off with the
    // gate's reason as its tooltip while work holds the pedal, hidden while no pedal is
    // connected (keeping its room, so the logo does not move).
    void attachButton(QToolButton& button);
    // Brings the button to the action's state and the connection's; the window calls it after
    // every change of which commands can run (a pedal gone leaves the action off as it was
    // during the eject, so the action alone does not say so).
    void refreshButton();
    // Runs the eject as the action does.
    void eject();

signals:
    // The eject ended: empty when the pedal may be unplugged, otherwise the cause told.
    void finished(const QString& error);

private:
    void refuse(const QString& cause);
    void done(const QString& error);

    Parts m_parts;
    QAction* m_action;
    QPointer<QToolButton> m_button;
};
