/*
 * Answers the pedal's input reports with the next step of a firmware update. handleInputReport()
 * classifies a report and, depending on its kind, sends a frame, ends the update or only reports
 * it; frames leave through senddata(), which needs a current device. Between reports the progress
 * lives in the packet list, the cursor m_nowNum and m_updating. lockForUpdate() must agree before
 * m_updating is set, and endUpdate() undoes both, after a verdict, a refused start or a caller
 * giving up.
 */
#include "FirmwareExchange.h"

#include "device/BankLock.h"
#include "device/ConnectionState.h"
#include "formats/Crc16.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFileInfo>

using FirmwareFrames::ReplyKind;

FirmwareExchange::FirmwareExchange(HidLink& link, ConnectionState& state, QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_state(state)
{
}

// Defined here because the header only forward-declares BankLock, and deleting it through the
// unique_ptr needs the complete type.
FirmwareExchange::~FirmwareExchange() = default;

// Call it once: Qt keeps duplicate connections, so after a second call one acknowledgement would
// advance the cursor by two packets.
void FirmwareExchange::attachDirectly()
{
    connect(&m_link, &HidLink::deviceArrived, this, &FirmwareExchange::deviceArrived);
    connect(&m_link, &HidLink::deviceRemoved, this, &FirmwareExchange::deviceRemoved);
    connect(&m_link, &HidLink::inputReport, this,
        [this](const QString&, const QByteArray& report) { handleInputReport(report); });
}

void FirmwareExchange::deviceArrived(const HidDevice& device)
{
    m_deviceRef = device.path;
    m_openError = device.openError;
    qCDebug(lcHid) << "HID device arrived:" << device.path << device.manufacturer
                   << "- devices now:" << m_link.devices().size();
    if (!device.openError.isEmpty())
        qCInfo(lcHid) << device.path << "cannot be opened:" << device.openError;
    emit deviceMatched(device);
}

void FirmwareExchange::deviceRemoved(const HidDevice& device)
{
    // Whichever matching device left, no device is current until the next arrival; an update in
    // progress is abandoned and the pedal's next ready message will be answered.
    m_deviceRef.reset();
    m_openError.clear();
    qCDebug(lcHid) << "HID device removed:" << device.path << "- devices left:" << m_link.devices().size();
    // m_updating and the update lock stay as they are: the pedal leaves the bus by itself after
    // the start command, and its payload request must find the same update still running.
    m_state.setIsUpdateFirmware(false);
    // GetDataSuccessfullyUpdateFirmware() sends the packet at the cursor, so this makes the next
    // payload request start from packet 0.
    m_nowNum = 0;
    m_isOne = true;
    emit deviceLost(device);
}

bool FirmwareExchange::senddata(const QByteArray& report)
{
    if (!m_deviceRef)
        return false;
    if (m_link.sendReport(*m_deviceRef, FirmwareFrames::toReport(report)))
        return true;
    qCInfo(lcHid) << "output report refused by" << *m_deviceRef;
    // A listener may end the update inside this signal, as FirmwareUpdater does through
    // abandonUpdate(), so m_updating can already be false when senddata() returns.
    emit sendRefused();
    return false;
}

bool FirmwareExchange::lockForUpdate(QString* holder)
{
    // True means the caller may go on, not that a lock is held: without a device there is nothing
    // to lock, and senddata() will send nothing. A lock already held is kept.
    if ((m_updateLock && m_updateLock->isHeld()) || !m_deviceRef)
        return true;
    const QString path = m_link.updateLockPath(*m_deviceRef);
    if (path.isEmpty())
        return true; // no other process can reach this pedal
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto lock = std::make_unique<BankLock>(BankLock::OnFile { path, QStringLiteral("The pedal at ") + *m_deviceRef });
    BankLock::Error why;
    if (lock->acquire(0, &why)) {
        m_updateLock = std::move(lock);
        return true;
    }
    if (why.code == BankLock::Failure::Busy) {
        *holder = why.text + QLatin1Char('.');
        return false;
    }
    // A cache folder we cannot write must not keep the only updater there is from the pedal.
    qCInfo(lcHid) << "updating without the update lock:" << why.text;
    return true;
}

void FirmwareExchange::sendUpdateFirmwareCommand()
{
    if (!m_deviceRef)
        return;
    QString holder;
    if (!lockForUpdate(&holder)) {
        qCInfo(lcHid).noquote() << "start command not sent:" << holder;
        emit updateRefused(holder);
        return;
    }
    // Set before the frame goes out, so that a hardware query asked for from here on is held back.
    m_updating = true;
    qCDebug(lcHid) << "start command, payload of" << m_updataWFBin.size() << "bytes";
    if (!senddata(FirmwareFrames::startUpdateFrame()))
        endUpdate();
}

void FirmwareExchange::endUpdate()
{
    // Cleared before the waiting query is sent; otherwise queryHardwareCommand() would only put it
    // back to waiting.
    m_updating = false;
    m_updateLock.reset();
    if (m_queryWaiting) {
        // Cleared before the send: a refused send emits sendRefused(), and a listener answering
        // with abandonUpdate() would otherwise send the query again.
        m_queryWaiting = false;
        queryHardwareCommand();
    }
}

// Harmless when no update runs, for instance after a verdict. The stored payload is kept, which
// lets a later payload request resume the update.
void FirmwareExchange::abandonUpdate()
{
    if (m_updating)
        qCDebug(lcHid) << "update abandoned before its verdict";
    endUpdate();
}

void FirmwareExchange::EstablishCommunication()
{
    senddata(FirmwareFrames::establishFrame());
}

void FirmwareExchange::queryHardwareCommand()
{
    if (m_updating) {
        // The pedal's updater would take it for part of the exchange.
        qCDebug(lcHid) << "hardware query held back until the update's verdict";
        // A flag, not a count: several queries asked for during one update go out as a single one.
        m_queryWaiting = true;
        return;
    }
    senddata(FirmwareFrames::queryHardwareFrame());
}

void FirmwareExchange::sendFirmwareBinNSdata()
{
    if (!m_updataWFBin.isEmpty()) {
        GetDataSuccessfullyUpdateFirmware();
        return;
    }
    qCDebug(lcHid) << "the pedal asks for a payload and none is stored";
    emit payloadNeeded();
}

void FirmwareExchange::providePayload(const QByteArray& payload)
{
    m_updataWFBin = payload;
    GetDataSuccessfullyUpdateFirmware();
}

void FirmwareExchange::GetDataSuccessfullyUpdateFirmware()
{
    m_arrayDataUpdate = FirmwareFrames::packetise(m_updataWFBin);
    m_packetTotal = static_cast<qint32>(m_arrayDataUpdate.size());
    qCDebug(lcHid) << "packets of" << FirmwareFrames::kPacketBytes << "bytes:" << m_packetTotal;
    if (m_arrayDataUpdate.isEmpty()) {
        // Nothing to send: packet 0 does not exist.
        qCInfo(lcHid) << "empty firmware payload: nothing sent";
        emit emptyPayload();
        return;
    }
    // The cursor is not reset here: a payload request repeated while the cursor is 3 gets packet 3
    // again, not packet 0.
    UpdateFWM(m_nowNum);
}

void FirmwareExchange::UpdateFWM(qint32 index)
{
    if (index < 0 || index >= m_arrayDataUpdate.size()) {
        qCInfo(lcHid) << "packet" << index << "is not in the list of" << m_arrayDataUpdate.size();
        return;
    }
    senddata(FirmwareFrames::dataFrame(m_arrayDataUpdate.at(index)));
}

void FirmwareExchange::CRCCheck()
{
    // Computed over the stored payload, not the packet list, so the payload must not be replaced
    // between cutting it and this step.
    const quint16 crc = Crc16::xmodem(m_updataWFBin);
    qCDebug(lcHid) << "verify frame, CRC" << Qt::hex << crc;
    senddata(FirmwareFrames::verifyFrame(crc));
    emit verifySent(crc);
}

void FirmwareExchange::acknowledged()
{
    // The cursor names the packet being acknowledged. With 3 packets, the acknowledgement at 0
    // sends packet 1 and reports progress(1, 3), the one at 1 sends packet 2, and the one at 2
    // sends the verify frame, since 2 + 1 equals the total.
    const qint32 c = m_nowNum;
    if (c + 1 == m_packetTotal) {
        CRCCheck();
        // If verification fails and the pedal asks for the payload again, the transfer starts over
        // from packet 0.
        m_nowNum = 0;
        return;
    }
    if (c + 1 > m_packetTotal || c < 0) {
        // An acknowledgement left over from another list (or before any list): the next packet
        // does not exist, and the cursor stays where it is.
        qCInfo(lcHid) << "acknowledgement ignored: packet" << c + 1 << "is not in the list of" << m_packetTotal;
        return;
    }
    m_nowNum = c + 1;
    UpdateFWM(m_nowNum);
    emit progress(m_nowNum, m_packetTotal);
}

void FirmwareExchange::handleInputReport(const QByteArray& report)
{
    // Emitted before the report is classified, so even an unrecognised one counts as a sign of
    // life for FirmwareUpdater's silence timer.
    emit reportReceived();
    const ReplyKind kind = FirmwareFrames::classify(report);
    switch (kind) {
    case ReplyKind::HardwareInfo: {
        const FirmwareFrames::HardwareInfo info = FirmwareFrames::readHardwareInfo(report);
        qCDebug(lcHid) << "hardware information: firmware" << info.firmwareString.value_or(QStringLiteral("(none)"))
                       << "serial" << info.SelialNoString;
        emit hardwareInformation(info);
        return;
    }
    case ReplyKind::Ready:
        if (!m_isOne) {
            qCDebug(lcHid) << "ready message ignored: no removal has armed the establish step";
            return;
        }
        // Disarmed at once: a repeated ready message gets no second establish frame until a
        // removal or setisOne() arms the step again.
        m_isOne = false;
        EstablishCommunication();
        return;
    case ReplyKind::PayloadRequest:
        // Must be set before packet 0 goes out, or the check below the switch would drop its
        // acknowledgement.
        m_state.setIsUpdateFirmware(true);
        emit payloadRequested();
        // Also reached after a failed verdict, since endUpdate() has cleared m_updating by then.
        // During a running update this is skipped and the payload is simply sent.
        if (!m_updating && !m_updataWFBin.isEmpty()) {
            // The pedal came back in its updater after its update was given up: it gets the
            // stored payload again, as one update under the lock like any other.
            QString holder;
            if (!lockForUpdate(&holder)) {
                qCInfo(lcHid).noquote() << "payload request not answered:" << holder;
                return;
            }
            m_updating = true;
            emit updateResumed();
        }
        sendFirmwareBinNSdata();
        return;
    case ReplyKind::UpdateNeeded:
        qCDebug(lcHid) << "the pedal says an update is needed";
        return;
    case ReplyKind::NoUpdateNeeded:
        qCDebug(lcHid) << "the pedal says no update is needed";
        return;
    default:
        break;
    }

    if (!m_state.isUpdateFirmware())
        return;
    switch (kind) {
    case ReplyKind::Ack:
        acknowledged();
        return;
    case ReplyKind::VerifyPassed:
        m_state.setIsUpdateFirmware(false);
        qCInfo(lcHid) << "the pedal verified the firmware";
        // Comes before the signal, so a listener of verdict() finds the lock released and
        // isUpdating() false, and a held-back query has already been sent.
        endUpdate();
        emit verdict(true);
        return;
    case ReplyKind::VerifyFailed:
        qCInfo(lcHid) << "the pedal found the firmware corrupt";
        endUpdate();
        emit verdict(false);
        return;
    default:
        return;
    }
}
