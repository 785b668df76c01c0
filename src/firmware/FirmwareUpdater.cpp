/*
 * Runs one update over a FirmwareExchange under a silence timer and turns whatever ends it into a
 * single Outcome. start() connects to the exchange, hands it the payload and sends the start
 * command; after that the exchange's signals restart the timer, report progress or call finish().
 * Every ending passes through finish(), and an object serves one update only: a later start() does
 * nothing.
 */
#include "FirmwareUpdater.h"

#include "FirmwareExchange.h"
#include "FirmwareImage.h"
#include "UsbHID.h"
#include "platform/Logging.h"

FirmwareUpdater::FirmwareUpdater(FirmwareExchange& exchange, QObject* parent)
    : QObject(parent)
    , m_exchange(exchange)
{
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        qCInfo(lcHid) << (m_requested ? "the pedal stopped answering during the transfer"
                                      : "the pedal did not ask for the payload");
        finish(Outcome::TimedOut);
    });
}

// A wait already running keeps its length; the new values apply from the next rearm().
void FirmwareUpdater::setTimeouts(int restartTimeoutMs, int replyTimeoutMs)
{
    m_restartTimeoutMs = restartTimeoutMs;
    m_replyTimeoutMs = replyTimeoutMs;
}

QString FirmwareUpdater::messageFor(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Succeeded:
        return UsbHID::kSuccessMessage;
    case Outcome::SendRefused:
        return UsbHID::kReconnectMessage;
    case Outcome::VerifyFailed:
    case Outcome::TimedOut:
    case Outcome::NotSent:
    case Outcome::Busy:
    case Outcome::Stopped:
        break;
    }
    return FirmwareImage::kFailedMessage;
}

// Starting a running QTimer restarts it. With the defaults the wait is 30000 ms until the payload
// request and 10000 ms from then on.
void FirmwareUpdater::rearm()
{
    if (m_running)
        m_silence.start(m_requested ? m_replyTimeoutMs : m_restartTimeoutMs);
}

void FirmwareUpdater::start(const QByteArray& payload)
{
    if (m_running || m_finished)
        return;
    m_running = true;
    FirmwareExchange* e = &m_exchange;
    // Connected before the command is sent, because updateRefused() and sendRefused() can be
    // emitted inside that call. For 3 packets the listener sees progress 1 and 2 of 3, then 3 of 3
    // when the verify frame goes out.
    m_connections = {
        connect(e, &FirmwareExchange::reportReceived, this, &FirmwareUpdater::rearm),
        connect(e, &FirmwareExchange::deviceMatched, this, &FirmwareUpdater::rearm),
        connect(e, &FirmwareExchange::payloadRequested, this,
            [this] {
                // reportReceived() has already restarted the timer for this same report with the
                // restart timeout; setting the flag first lets rearm() replace it with the reply
                // timeout.
                m_requested = true;
                rearm();
            }),
        connect(e, &FirmwareExchange::progress, this, &FirmwareUpdater::progress),
        connect(e, &FirmwareExchange::verifySent, this,
            [this] { emit progress(m_exchange.packetTotal(), m_exchange.packetTotal()); }),
        connect(e, &FirmwareExchange::verdict, this,
            [this](bool passed) { finish(passed ? Outcome::Succeeded : Outcome::VerifyFailed); }),
        connect(e, &FirmwareExchange::sendRefused, this, [this] { finish(Outcome::SendRefused); }),
        // Nothing here can answer a request for a payload other than the one given.
        connect(e, &FirmwareExchange::payloadNeeded, this, [this] { finish(Outcome::NotSent); }),
        connect(e, &FirmwareExchange::emptyPayload, this, [this] { finish(Outcome::NotSent); }),
        connect(e, &FirmwareExchange::updateRefused, this,
            [this](const QString& holder) {
                // Stored before finish(), so that a listener of finished() can read detail().
                m_detail = holder;
                finish(Outcome::Busy);
            }),
    };
    // Checked before the payload is stored, so a start that fails here leaves the exchange's
    // payload as it was.
    if (payload.isEmpty() || !m_exchange.getDeviceRef()) {
        finish(Outcome::NotSent);
        return;
    }
    m_exchange.setUpdataWFBin(payload);
    rearm();
    m_exchange.sendUpdateFirmwareCommand();
}

void FirmwareUpdater::stop()
{
    if (m_running)
        finish(Outcome::Stopped);
}

void FirmwareUpdater::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_running = false;
    m_outcome = outcome;
    m_silence.stop();
    // Disconnected before abandonUpdate(), which may send a held-back query: signals from that
    // send belong to no update of this object.
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_exchange.abandonUpdate();
    // Last, so that listeners find the outcome set and the update lock released.
    emit finished(outcome);
}
