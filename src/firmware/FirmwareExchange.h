#pragma once

#include "formats/FirmwareFrames.h"
#include "platform/HidLink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class BankLock;
class ConnectionState;

// The firmware update exchange with the pedal, driven entirely by the pedal's input reports.
//
//   host                              pedal
//   87 00 01 (start) ------------->   leaves the bus, comes back
//                    <-------------   87 55 AA (ready)       answered only when armed by a removal
//   87 AA 55 (establish) --------->
//                    <-------------   87 00 02 (payload request): isUpdateFirmware set
//   data frame 0 ----------------->
//                    <-------------   90 (ack)        one packet outstanding at a time
//   data frame 1 ... n-1 --------->                  progress(i, n) after each of these
//                    <-------------   90 (ack of n-1)
//   88 crc-lo crc-hi (verify) ---->
//                    <-------------   88 00 01 passed (flag cleared) / 88 00 00 failed (flag kept)
//
// A C0 query is answered by C1 with the version byte and the ten serial bytes at any time.
// Replies are handled in this order: C1 and 87 whatever the flag; 90 and 88 only while the
// connection state's isUpdateFirmware is set. A removal of any matching device forgets the
// current device, clears the flag, puts the cursor back to 0 and arms the establish step.
//
// What this class guarantees beyond the pedal's protocol:
// - it never sends a packet outside the packet list (an acknowledgement whose next packet is
//   not in the list is ignored), and an empty payload sends no packet: emptyPayload() instead;
// - the stored payload is only ever set by setUpdataWFBin/providePayload, which callers give
//   checked payloads (FirmwareImage::check), and it outlives the exchange.
//
// One update of a pedal at a time, across processes: the start command is only sent under the
// pedal's update lock (HidLink::updateLockPath; the window and brumoctl both start through
// here), held until the verdict or abandonUpdate(). When another process holds it, nothing is
// sent and updateRefused() names that process. Between the start command and the verdict the
// pedal hears nothing but the exchange: a hardware query asked for meanwhile (the window asks
// on every arrival, and the pedal arrives again in its updater) waits for the verdict.
//
// It shows nothing and asks nothing: it reports through its signals, and asks for a payload
// through payloadNeeded() when the pedal requests one while none is stored. All of it runs on
// the thread that owns the link. The owner feeds it the link's events: attachDirectly() for
// callers that have no modal boxes (brumoctl), or its own queue (UsbHID).
class FirmwareExchange : public QObject {
    Q_OBJECT
public:
    FirmwareExchange(HidLink& link, ConnectionState& state, QObject* parent = nullptr);
    ~FirmwareExchange() override;

    // Connects the link's arrival, removal and input report signals straight to this exchange.
    void attachDirectly();

    // The link's events.
    void deviceArrived(const HidDevice& device);
    void deviceRemoved(const HidDevice& device);
    void handleInputReport(const QByteArray& report);

    // Sends one report (zero-padded to 64 bytes) to the current device. Without a current
    // device nothing is sent and false is returned silently; a report the system refuses
    // emits sendRefused() and returns false.
    bool senddata(const QByteArray& report);

    // The command frames. The start command takes the update lock first.
    void sendUpdateFirmwareCommand();
    void EstablishCommunication();
    void queryHardwareCommand();
    // The pedal asked for the payload: sends it when one is stored, asks for one otherwise.
    void sendFirmwareBinNSdata();
    // Cuts the stored payload into packets and sends the packet at the cursor.
    void GetDataSuccessfullyUpdateFirmware();
    // Sends the data frame of packet `index`; an index outside the list sends nothing.
    void UpdateFWM(qint32 index);
    // Sends the verify frame with the CRC-16/XMODEM of the stored payload.
    void CRCCheck();

    // The update ends without a verdict (its driver gave up, or is stopped): the lock is let go
    // and a query that waited is sent.
    void abandonUpdate();
    // From the start command until the verdict or abandonUpdate().
    bool isUpdating() const { return m_updating; }

    // The answer to payloadNeeded(): stores `payload` and sends its packet at the cursor.
    void providePayload(const QByteArray& payload);

    const QByteArray& updataWFBin() const { return m_updataWFBin; }
    void setUpdataWFBin(const QByteArray& payload) { m_updataWFBin = payload; }
    const QList<QByteArray>& arrayDataUpdate() const { return m_arrayDataUpdate; }
    qint32 packetTotal() const { return m_packetTotal; }
    qint32 getnowNum() const { return m_nowNum; }
    void setnowNum(qint32 n) { m_nowNum = n; }
    bool getisOne() const { return m_isOne; }
    void setisOne(bool armed) { m_isOne = armed; }
    // The path of the current device: the one that arrived last, none after any removal.
    const std::optional<QString>& getDeviceRef() const { return m_deviceRef; }
    void setDeviceRef(const std::optional<QString>& path) { m_deviceRef = path; }
    // Why the current device cannot be opened (a missing permission); empty when it can, or
    // when there is none.
    const QString& currentOpenError() const { return m_openError; }

    HidLink& link() const { return m_link; }
    ConnectionState& state() const { return m_state; }

signals:
    void deviceMatched(const HidDevice& device);
    void deviceLost(const HidDevice& device);
    void reportReceived();
    // 87 00 02 arrived; payloadNeeded() follows when no payload is stored.
    void payloadRequested();
    // The pedal asked for its payload outside an update (it came back in its updater after the
    // update was given up) and gets the stored one: an update runs again until its verdict.
    void updateResumed();
    void payloadNeeded();
    // Packetisation found no byte to send: nothing went out.
    void emptyPayload();
    // A data frame went out in answer to an acknowledgement: the index of that packet (1 for
    // the second packet) and the packet total.
    void progress(int packetIndex, int packetTotal);
    // The verify frame went out.
    void verifySent(quint16 crc);
    void verdict(bool passed);
    void hardwareInformation(const FirmwareFrames::HardwareInfo& info);
    void sendRefused();
    // The start command was not sent: another process updates this pedal. `holder` names it
    // ("The pedal at /dev/hidraw3 is in use by brumoctl (process 4711 on studio).").
    void updateRefused(const QString& holder);

private:
    void acknowledged();
    // Takes the current device's update lock; false with `holder` set when another has it.
    bool lockForUpdate(QString* holder);
    void endUpdate();

    HidLink& m_link;
    ConnectionState& m_state;
    std::optional<QString> m_deviceRef;
    QString m_openError;
    QByteArray m_updataWFBin;
    QList<QByteArray> m_arrayDataUpdate;
    qint32 m_packetTotal = 0;
    qint32 m_nowNum = 0;
    bool m_isOne = false;
    bool m_updating = false;
    bool m_queryWaiting = false;
    std::unique_ptr<BankLock> m_updateLock;
};
