/*
 * Plays a USB pedal in memory: sendReport() passes each accepted report to receive(), which
 * changes the updater state and answers through reply(). Replies and the bus events of a restart
 * share one queue, filled by later() and emptied by runNext() one event per timer shot, so they
 * keep their order. An update runs as restart, payload request, data packets from index 0, then
 * verify(), which keeps the image and leaves the updater. m_generation changes when the pedal
 * leaves the bus, and queued replies carrying an older value are dropped.
 */
#include "SimHidPedal.h"

#include "SimPedalVolume.h"
#include "formats/Crc16.h"
#include "formats/FirmwareFrames.h"
#include "formats/PedalIdentity.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ff = FirmwareFrames;

const QString SimHidPedal::kPath = QStringLiteral("sim/brumo-hid");

namespace {
const QString kImageFile = QStringLiteral("firmware.bin");
const QString kHardwareFile = QStringLiteral("hardware.bin");
} // namespace

SimHidPedal::SimHidPedal(QString stateDir, QObject* parent)
    : HidLink(parent)
    , m_stateDir(std::move(stateDir))
    , m_manufacturer(PedalIdentity::kHidManufacturer)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SimHidPedal::runNext);
    loadState();
}

QString SimHidPedal::defaultStateDir()
{
    return QFileInfo(SimPedalVolume::defaultRoot()).absolutePath() + QStringLiteral("/demo-pedal-hid");
}

std::unique_ptr<SimHidPedal> SimHidPedal::forDemo()
{
    auto pedal = std::make_unique<SimHidPedal>(defaultStateDir());
    pedal->setReplyDelayMs(1);
    pedal->setRestartDelayMs(300);
    const SimPedalVolume volume;
    QString error;
    // The folder is made before followVolume() looks for it, or the pedal would begin unplugged.
    // If that fails the pedal is still returned, and it attaches once the folder turns up.
    if (!volume.ensureCreated(&error))
        qCWarning(lcHid) << "the demo pedal has no volume:" << error;
    pedal->followVolume(volume.root());
    return pedal;
}

bool SimHidPedal::start(const QString& manufacturer)
{
    m_matching = manufacturer;
    m_started = true;
    // Like the system's HID service, devices already attached are reported from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_plugged && matches())
                emit deviceArrived(device());
        },
        Qt::QueuedConnection);
    return true;
}

QList<HidDevice> SimHidPedal::devices() const
{
    if (m_plugged && matches())
        return { device() };
    return {};
}

QString SimHidPedal::updateLockPath(const QString& path) const
{
    if (m_stateDir.isEmpty() || path != kPath)
        return {};
    return QDir(m_stateDir).filePath(QStringLiteral("update.lock"));
}

bool SimHidPedal::sendReport(const QString& path, const QByteArray& report)
{
    if (!m_plugged || !matches() || path != kPath || report.size() > ReportSize)
        return false;
    if (m_faults.refuseSends)
        return false;
    m_received.append(report);
    receive(report);
    return true;
}

void SimHidPedal::receive(const QByteArray& report)
{
    if (const auto data = ff::readData(report)) {
        receiveData(data->index, data->bytes);
        return;
    }
    const auto command = ff::readCommand(report);
    if (!command) {
        qCDebug(lcHid) << "simulated pedal: not a frame";
        return;
    }
    // Data frames were handled above, so with this fault the updater still collects packets, while
    // commands have no effect at all: 87 00 01 does not restart the pedal.
    if (m_faults.neverAnswer)
        return;
    if (command->code == ff::kQueryHardware) {
        reply(ff::hardwareInfoFrame(m_version, m_serial));
    } else if (command->code == ff::kUpdate && command->p1 == 0x00 && command->p2 == 0x01) {
        restartIntoUpdater();
    } else if (command->code == ff::kUpdate && command->p1 == 0xAA && command->p2 == 0x55 && m_updater) {
        m_receivedPayload.clear();
        m_expectedIndex = 0;
        m_sawShortPacket = false;
        reply(ff::replyFrame(ff::kUpdate, 0x00, 0x02));
    } else if (command->code == ff::kVerify && m_updater) {
        // The CRC comes low byte first: p1 = 0xC3 and p2 = 0x31 give 0x31C3.
        verify(static_cast<std::uint16_t>(command->p1 | (command->p2 << 8)));
    }
}

void SimHidPedal::receiveData(std::uint16_t index, const QByteArray& bytes)
{
    if (!m_updater)
        return;
    m_lastRefusal.clear();
    // The counter grows past the 16 bits of a frame's index: after 65536 packets it is 65536 and
    // compares as 0. A refused packet gets no reply and leaves the counter alone, so the expected
    // one can still follow.
    if (index != (m_expectedIndex & 0xFFFF)) {
        m_lastRefusal = QStringLiteral("packet %1 arrived, %2 was expected").arg(index).arg(m_expectedIndex);
    } else if (bytes.isEmpty() || bytes.size() > ff::kPacketBytes) {
        m_lastRefusal = QStringLiteral("packet %1 holds %2 bytes").arg(index).arg(bytes.size());
    } else if (m_sawShortPacket) {
        m_lastRefusal = QStringLiteral("packet %1 follows a short packet").arg(index);
    }
    if (!m_lastRefusal.isEmpty()) {
        qCWarning(lcHid) << "simulated pedal:" << m_lastRefusal;
        return;
    }
    // The packet is neither stored nor acknowledged. Unplugging goes through the queue, so
    // acknowledgements queued earlier are delivered first and no signal is emitted from inside
    // sendReport(). Clearing the fault makes it happen once.
    if (m_faults.leaveBusAt && *m_faults.leaveBusAt == m_expectedIndex) {
        m_faults.leaveBusAt.reset();
        const quint64 generation = m_generation;
        later(0, [this, generation] {
            if (generation == m_generation)
                unplug();
        });
        return;
    }
    m_receivedPayload.append(bytes);
    m_sawShortPacket = bytes.size() < ff::kPacketBytes;
    // The packet counts as received even when its acknowledgement is withheld: with the one for
    // packet 5 dropped, 6 is expected next and a repeated 5 is refused.
    const int acked = m_expectedIndex++;
    if (m_faults.neverAnswer || (m_faults.dropAckOf && *m_faults.dropAckOf == acked))
        return;
    reply(ff::replyFrame(ff::kAck, 0x00, 0x00));
}

void SimHidPedal::verify(std::uint16_t crc)
{
    std::uint16_t own = Crc16::xmodem(m_receivedPayload);
    // One flipped bit is enough to disagree with a correct CRC: 0x31C3 becomes 0x30C3.
    if (m_faults.corruptCrc)
        own ^= 0x0100;
    if (own != crc) {
        qCWarning(lcHid) << "simulated pedal: CRC" << Qt::hex << crc << "received, its own is" << own;
        reply(ff::replyFrame(ff::kVerify, 0x00, 0x00));
        return;
    }
    // The state is saved before the success reply is queued. Having left the updater, the pedal
    // ignores data frames until the next restart; after a mismatch it stays in the updater and can
    // be sent the payload again.
    m_lastImage = m_receivedPayload;
    m_updater = false;
    saveState();
    reply(ff::replyFrame(ff::kVerify, 0x00, 0x01));
}

void SimHidPedal::restartIntoUpdater()
{
    // The pedal drops its interface, starts its updater and announces it once it is back.
    const quint64 generation = m_generation;
    later(0, [this, generation] {
        if (generation != m_generation || !m_plugged)
            return;
        m_plugged = false;
        // Unlike unplug(), this leaves the queue as it is: replies from before the restart are
        // still in it and are stopped by the new generation.
        ++m_generation;
        emit deviceRemoved(device());
        m_updater = true;
        later(m_restartDelayMs, [this] { plug(); });
    });
}

void SimHidPedal::unplug()
{
    if (!m_plugged)
        return;
    m_plugged = false;
    ++m_generation;
    m_events.clear();
    m_timer.stop();
    if (matches())
        emit deviceRemoved(device());
}

void SimHidPedal::followVolume(const QString& root)
{
    m_volume = std::make_unique<SimVolumePresence>(root);
    m_volumeAway = !m_volume->present();
    if (m_volumeAway)
        unplug();
    connect(m_volume.get(), &SimVolumePresence::presenceChanged, this, [this](bool present) {
        m_volumeAway = !present;
        if (present)
            plug();
        else
            unplug();
    });
}

void SimHidPedal::plug()
{
    if (m_plugged || m_volumeAway)
        return;
    m_plugged = true;
    if (!matches())
        return;
    // Arrival is announced before the updater's 87 55 AA is queued, so listeners hear of the
    // device first. The updater state outlives unplug(), so a pedal pulled in mid-update comes
    // back still in its updater.
    emit deviceArrived(device());
    if (m_updater && !m_faults.neverAnswer)
        reply(ff::replyFrame(ff::kUpdate, 0x55, 0xAA));
}

void SimHidPedal::reply(const QByteArray& frame)
{
    const quint64 generation = m_generation;
    const QByteArray report = ff::toReport(frame);
    later(m_replyDelayMs, [this, generation, report] {
        if (generation == m_generation && m_plugged && matches())
            emit inputReport(kPath, report);
    });
}

void SimHidPedal::later(int delayMs, std::function<void()> event)
{
    m_events.push_back({ delayMs, std::move(event) });
    // Only an event that finds the queue empty starts the timer; the others wait for runNext().
    // Two replies queued together with a 1 ms delay are thus due after 1 ms and 2 ms.
    if (m_events.size() == 1 && !m_timer.isActive())
        m_timer.start(m_events.front().delayMs);
}

void SimHidPedal::runNext()
{
    if (m_events.empty())
        return;
    // Moved out of the queue before it runs, because the event may call unplug(), which clears the
    // queue and would destroy the function while it executes.
    Event event = std::move(m_events.front());
    m_events.pop_front();
    event.run();
    if (!m_events.empty() && !m_timer.isActive())
        m_timer.start(m_events.front().delayMs);
}

void SimHidPedal::setHardware(std::uint8_t version, const std::array<std::uint8_t, 10>& serial)
{
    m_version = version;
    m_serial = serial;
    saveState();
}

void SimHidPedal::loadState()
{
    if (m_stateDir.isEmpty())
        return;
    QFile image(QDir(m_stateDir).filePath(kImageFile));
    if (image.open(QIODevice::ReadOnly))
        m_lastImage = image.readAll();
    QFile hardware(QDir(m_stateDir).filePath(kHardwareFile));
    if (hardware.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = hardware.readAll();
        // One version byte plus ten serial bytes; a file of another length is ignored and the
        // defaults stay.
        if (bytes.size() == 11) {
            m_version = static_cast<std::uint8_t>(bytes.at(0));
            for (int i = 0; i < 10; ++i)
                m_serial[static_cast<size_t>(i)] = static_cast<std::uint8_t>(bytes.at(i + 1));
        }
    }
}

void SimHidPedal::saveState() const
{
    if (m_stateDir.isEmpty())
        return;
    QString error;
    if (!QDir().mkpath(m_stateDir)) {
        qCWarning(lcHid) << "simulated pedal: cannot create" << m_stateDir;
        return;
    }
    QByteArray hardware(1, static_cast<char>(m_version));
    for (std::uint8_t b : m_serial)
        hardware.append(static_cast<char>(b));
    if (!SafeFile::write(QDir(m_stateDir).filePath(kHardwareFile), hardware, &error)
        || !SafeFile::write(QDir(m_stateDir).filePath(kImageFile), m_lastImage, &error))
        qCWarning(lcHid) << "simulated pedal: its state is not kept:" << error;
}
