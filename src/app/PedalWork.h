#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

// The one owner in the window of "the pedal is busy". Whatever reads or writes the pedal at
// length (an import or export, a library operation, a firmware update; later an eject) holds
// the pedal through this gate for the whole of its work, and every control that would start
// other pedal work follows changed(): it is disabled, with the reason in its tooltip, until
// the hold ends. One hold at a time: a second acquire while the pedal is held is refused.
//
// A hold is scoped: acquire() hands out a Hold, and the pedal is free again when that Hold is
// released or destroyed, however the work ends. changed() is emitted on the main thread, once
// when the pedal is taken and once when it is free again.
class PedalWork : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        None,
        Transfer, // an import or export of one loop (TrackTransfer)
        Library, // a backup, restore, swap, copy or batch import (LibraryFlows)
        Firmware, // a firmware update (UsbHID)
        Eject, // the pedal's volume being let go
    };

    // The pedal held for one piece of work; empty when the acquire was refused. Moving hands
    // the hold on; the last owner lets go.
    class Hold {
    public:
        Hold() = default;
        ~Hold() { release(); }
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        explicit operator bool() const { return !m_gate.isNull(); }
        void release();

    private:
        friend class PedalWork;
        explicit Hold(PedalWork* gate)
            : m_gate(gate)
        {
        }
        QPointer<PedalWork> m_gate;
    };

    explicit PedalWork(QObject* parent = nullptr);

    // Takes the pedal for work of `kind`; `reason` is what a person is told while it runs (empty:
    // the kind's own text). Refused (an empty Hold) while any work holds the pedal.
    [[nodiscard]] Hold acquire(Kind kind, const QString& reason = QString());

    bool isHeld() const { return m_kind != Kind::None; }
    Kind holder() const { return m_kind; }
    // Why the pedal is busy, in words for a person; empty while it is free.
    QString reason() const { return m_reason; }

    // The text for work of a kind when its holder names none. Every reason reads "Busy: …",
    // naming what runs as the person would ("Busy: importing into BANK3").
    static QString reasonFor(Kind kind);
    static const QString kFirmwareReason; // "Busy: updating the pedal's firmware"

signals:
    // The pedal was taken (held, with the reason) or is free again (not held, empty reason).
    void changed(bool held, const QString& reason);

private:
    void letGo();

    Kind m_kind = Kind::None;
    QString m_reason;
};
