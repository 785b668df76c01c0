#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class FirmwareExchange;

// One whole firmware update driven to its end without a window, for callers that cannot wait
// for ever (brumoctl): the start command goes out, the exchange runs on the pedal's replies,
// and the update ends with the pedal's verdict or when the pedal falls silent.
//
// Silence: until the pedal has asked for the payload it may take restartTimeoutMs to leave the
// bus, start its updater and ask; from its payload request on, every reply must come within
// replyTimeoutMs. Each report and each arrival of the pedal starts the wait anew.
//
// finished() is emitted exactly once; after it the updater touches the exchange no more, and
// the pedal's update lock is let go whatever the outcome.
class FirmwareUpdater : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Succeeded, // 88 00 01
        VerifyFailed, // 88 00 00
        TimedOut, // the pedal fell silent
        SendRefused, // a report was refused by the system
        NotSent, // no current device, or nothing to send
        Busy, // another process updates this pedal: nothing was sent
        Stopped, // stop() was called before the verdict
    };

    static constexpr int kRestartTimeoutMs = 30000;
    static constexpr int kReplyTimeoutMs = 10000;

    explicit FirmwareUpdater(FirmwareExchange& exchange, QObject* parent = nullptr);

    void setTimeouts(int restartTimeoutMs, int replyTimeoutMs);

    // Stores `payload` (a checked, non-empty one) and sends the start command.
    void start(const QByteArray& payload);
    // Gives up an update that has not had its verdict (Outcome::Stopped).
    void stop();

    bool isFinished() const { return m_finished; }
    Outcome outcome() const { return m_outcome; }
    // For Busy: who updates the pedal; empty otherwise.
    const QString& detail() const { return m_detail; }
    // The user's message for an outcome ("Firmware update successful." for success).
    static QString messageFor(Outcome outcome);

signals:
    void progress(int packetIndex, int packetTotal);
    void finished(FirmwareUpdater::Outcome outcome);

private:
    void finish(Outcome outcome);
    void rearm();

    FirmwareExchange& m_exchange;
    QTimer m_silence;
    int m_restartTimeoutMs = kRestartTimeoutMs;
    int m_replyTimeoutMs = kReplyTimeoutMs;
    bool m_requested = false;
    bool m_running = false;
    bool m_finished = false;
    Outcome m_outcome = Outcome::NotSent;
    QString m_detail;
    QList<QMetaObject::Connection> m_connections;
};
