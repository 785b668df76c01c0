#pragma once

#include "SimVolumePresence.h"
#include "platform/HidLink.h"

#include <QByteArray>
#include <QList>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The demo pedal's HID interface: a HidLink backend with one simulated Brumo+ on it that
// speaks the update protocol byte for byte.
//
// - C0 is answered by C1 with the version byte and the ten serial bytes.
// - 87 00 01 makes it leave the bus and come back in its updater, which sends 87 55 AA.
// - 87 AA 55 is answered by 87 00 02 (the payload request).
// - Each data frame is acknowledged (90 00 00) once its index is the one expected next and its
//   length is right (1 to 32 bytes, only the last packet short).
// - 88 lo hi is compared with the CRC-16/XMODEM of what it received: 88 00 01 when they agree
//   (the image is kept), 88 00 00 otherwise.
//
// Replies come one at a time from the event loop, after replyDelayMs each (0: the next turn
// of the loop), never from inside sendReport(). The last image it verified, its version byte
// and its serial are kept in memory and, with a state folder, in files there ("firmware.bin",
// the payload exactly; "hardware.bin", the version byte and the ten serial bytes), written to
// a temporary name and renamed into place.
class SimHidPedal : public HidLink {
    Q_OBJECT
public:
    static const QString kPath; // "sim/brumo-hid"

    // Faults for tests; packet numbers are data frame indexes.
    struct Faults {
        std::optional<int> dropAckOf; // that packet is never acknowledged
        std::optional<int> leaveBusAt; // receiving that packet, the pedal leaves the bus
        bool corruptCrc = false; // the pedal's own CRC is off: the verify always fails
        bool refuseSends = false; // every output report is refused
        bool neverAnswer = false; // reports are taken and nothing is ever answered
    };

    // `stateDir` empty: nothing is kept beyond the object.
    explicit SimHidPedal(QString stateDir = QString(), QObject* parent = nullptr);

    // Beside the demo volume: "<cache location>/demo-pedal-hid".
    static QString defaultStateDir();
    // The demo's pedal: kept in defaultStateDir(), answering one report a millisecond like a
    // full-speed pedal, taking a moment to restart into its updater, and attached while the
    // demo volume's folder is there (made now when it is not yet).
    static std::unique_ptr<SimHidPedal> forDemo();

    bool start(const QString& manufacturer) override;
    bool sendReport(const QString& path, const QByteArray& report) override;
    QList<HidDevice> devices() const override;
    // In the state folder: every process that opens this folder drives the same pedal.
    QString updateLockPath(const QString& path) const override;

    Faults& faults() { return m_faults; }
    void setFaults(const Faults& faults) { m_faults = faults; }
    void setReplyDelayMs(int ms) { m_replyDelayMs = ms; }
    // The time between leaving the bus and coming back after the start command.
    void setRestartDelayMs(int ms) { m_restartDelayMs = ms; }
    // The manufacturer string the simulated interface reports ("VARNOK-BRUMO+").
    void setManufacturer(const QString& manufacturer) { m_manufacturer = manufacturer; }

    // Pulling the cable and putting it back. Replies not yet delivered are lost with the bus.
    // While the followed volume folder is away the pedal stays unplugged.
    void unplug();
    void plug();
    // The pedal is one with the volume in `root`: while that folder is missing (deleted,
    // renamed) its HID interface is gone too, and it comes back with the folder.
    void followVolume(const QString& root);
    bool isPlugged() const { return m_plugged; }

    bool inUpdater() const { return m_updater; }
    const QByteArray& lastImage() const { return m_lastImage; }
    std::uint8_t version() const { return m_version; }
    const std::array<std::uint8_t, 10>& serial() const { return m_serial; }
    // Sets the hardware information (and keeps it in the state folder).
    void setHardware(std::uint8_t version, const std::array<std::uint8_t, 10>& serial);
    // Every report the pedal took, in order.
    const QList<QByteArray>& received() const { return m_received; }
    // Why the last data frame was not acknowledged; empty when it was.
    const QString& lastRefusal() const { return m_lastRefusal; }

    static constexpr std::uint8_t kDefaultVersion = '1';
    static constexpr std::array<std::uint8_t, 10> kDefaultSerial { 2, 0, 2, 6, 1, 2, 1, 6, 0, 9 };

private:
    bool matches() const { return m_started && m_manufacturer == m_matching; }
    HidDevice device() const { return { kPath, m_manufacturer, QString() }; }
    void receive(const QByteArray& report);
    void receiveData(std::uint16_t index, const QByteArray& bytes);
    void verify(std::uint16_t crc);
    void restartIntoUpdater();
    void reply(const QByteArray& frame);
    // Queues a bus event or a reply; each runs `delayMs` after the one before.
    void later(int delayMs, std::function<void()> event);
    void runNext();
    void loadState();
    void saveState() const;

    QString m_stateDir;
    std::unique_ptr<SimVolumePresence> m_volume;
    bool m_volumeAway = false;
    QString m_manufacturer;
    QString m_matching;
    bool m_started = false;
    bool m_plugged = true;
    bool m_updater = false;
    int m_replyDelayMs = 0;
    int m_restartDelayMs = 0;
    Faults m_faults;

    QByteArray m_receivedPayload;
    int m_expectedIndex = 0;
    bool m_sawShortPacket = false;
    QByteArray m_lastImage;
    std::uint8_t m_version = kDefaultVersion;
    std::array<std::uint8_t, 10> m_serial = kDefaultSerial;
    QList<QByteArray> m_received;
    QString m_lastRefusal;

    struct Event {
        int delayMs;
        std::function<void()> run;
    };
    std::deque<Event> m_events;
    QTimer m_timer;
    quint64 m_generation = 0; // bumped by unplug(): events queued before it are lost
};
