/*
 * Builds the demo volume on disk and describes it as a disk. ensureCreated() has populate() fill a
 * temporary folder and then renames it to the root. For each entry of demoLoops(), populate() has
 * synthesize() compute float samples, pedalWav() turn them into a WAV file, and a track record and
 * block map written to match its length. The bank number ties these together: it selects the
 * sound, the folder and the record. Errors travel up as a false or empty result with a text set by
 * fail().
 */
#include "SimPedalVolume.h"

#include "formats/BlockMap.h"
#include "formats/LittleEndian.h"
#include "formats/PedalAudioFormat.h"
#include "formats/PedalIdentity.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "formats/WaveHeader.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <span>

const QString SimPedalVolume::kLabel = PedalIdentity::kVolumeLabel;
const QString SimPedalVolume::kVendor = PedalIdentity::kVendor;
const QString SimPedalVolume::kModel = PedalIdentity::kModel;
const QString SimPedalVolume::kUuid = QStringLiteral("B2B0-D3E0");
const QString SimPedalVolume::kDiskName = QStringLiteral("sim/demo-pedal");

namespace {

constexpr int kRate = PedalAudioFormat::kSampleRate;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr qint64 kHeaderSize = PedalAudioFormat::kHeaderBytes;

// MIDI note 69 is A at 440 Hz and twelve notes make an octave, so note 33 gives 440 * 2^-3 = 55
// Hz.
double midiHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Adds a one-shot sound starting at frame `at`; the sound is a function of the time since its
// start, cut where the buffer ends (every loop leaves its last hit time to die away).
template <typename F> void addHit(std::vector<float>& out, int at, double seconds, F&& sound)
{
    // Sounds are added to what the buffer holds, so overlapping hits mix. The function is called
    // once per frame in time order, which sounds that carry a running phase or a previous sample
    // depend on.
    const int n = static_cast<int>(seconds * kRate);
    for (int i = 0; i < n && at + i < static_cast<int>(out.size()); ++i)
        out[static_cast<size_t>(at + i)] += static_cast<float>(sound(static_cast<double>(i) / kRate));
}

void softClip(std::vector<float>& out)
{
    // Mixed hits can sum to more than full scale; tanh bends them smoothly and the result stays
    // within +-0.8. A sample of 1.0 becomes about 0.61.
    for (float& s : out)
        s = static_cast<float>(0.8 * std::tanh(s));
}

// Two bars of a basic rock beat at 120 BPM.
std::vector<float> beatLoop(int frames)
{
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    const int beat = kRate / 2;
    // The fixed seed makes the noise repeat from run to run.
    std::minstd_rand rng(20240611);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    for (int b = 0; b < 8; ++b) {
        if (b % 2 == 0) {
            // The pitch falls from 140 Hz towards 50 Hz, so the phase is summed frame by frame;
            // multiplying the current frequency by t would give a wrong pitch while it changes.
            double phase = 0.0;
            addHit(out, b * beat, 0.35, [&](double t) {
                phase += kTwoPi * (50.0 + 90.0 * std::exp(-t * 30.0)) / kRate;
                return 0.9 * std::exp(-t * 9.0) * std::sin(phase);
            });
        } else {
            addHit(out, b * beat, 0.25, [&](double t) {
                return 0.45 * white(rng) * std::exp(-t * 18.0)
                    + 0.3 * std::sin(kTwoPi * 185.0 * t) * std::exp(-t * 25.0);
            });
        }
        for (int half = 0; half < 2; ++half) {
            // Subtracting the previous noise sample acts as a high-pass filter and leaves a thin,
            // bright tick.
            double last = 0.0;
            addHit(out, b * beat + half * beat / 2, 0.08, [&](double t) {
                const double x = white(rng);
                const double hp = x - last;
                last = x;
                return 0.12 * hp * std::exp(-t * 60.0);
            });
        }
    }
    softClip(out);
    return out;
}

// A band-limited saw bass line in eighth notes, A minor, 120 BPM.
std::vector<float> bassLoop(int frames)
{
    static const int notes[16] = { 33, 33, 45, 33, 36, 36, 38, 40, 33, 33, 45, 33, 43, 41, 40, 38 };
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    const int eighth = kRate / 4;
    for (int k = 0; k < 16; ++k) {
        const double f = midiHz(notes[k]);
        const double len = static_cast<double>(eighth) / kRate;
        addHit(out, k * eighth, len, [&](double t) {
            double s = 0.0;
            // Six harmonics at strength 1/h approximate a saw. The highest note, 45, is 110 Hz, so
            // its top harmonic is 660 Hz, far below half the sample rate, and nothing aliases.
            for (int h = 1; h <= 6; ++h)
                s += std::sin(kTwoPi * f * h * t) / h;
            // A 5 ms rise and a 10 ms fall to nearly zero keep adjoining notes from clicking.
            const double attack = std::min(1.0, t / 0.005);
            const double release = std::min(1.0, (len - t) / 0.01);
            return 0.3 * s * attack * release * std::exp(-t * 6.0);
        });
    }
    softClip(out);
    return out;
}

// Two sustained chords (A minor, F major), each faded in and out so the loop joins smoothly.
std::vector<float> padLoop(int frames)
{
    static const int chords[2][3] = { { 57, 60, 64 }, { 53, 57, 60 } };
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    const int half = frames / 2;
    const double len = static_cast<double>(half) / kRate;
    for (int c = 0; c < 2; ++c) {
        for (int note : chords[c]) {
            const double f = midiHz(note);
            addHit(out, c * half, len, [&](double t) {
                // The smallest of the three terms wins: a 0.3 s rise, a level stretch at 1, then a
                // 0.3 s fall. With 176400 frames each chord lasts 2 s.
                const double env = std::min({ 1.0, t / 0.3, (len - t) / 0.3 });
                return 0.15 * env * (std::sin(kTwoPi * f * t) + 0.3 * std::sin(kTwoPi * f * 2.003 * t));
            });
        }
    }
    softClip(out);
    return out;
}

// A minor-seventh arpeggio in sixteenth notes.
std::vector<float> arpeggioLoop(int frames)
{
    static const int notes[8] = { 57, 60, 64, 67, 69, 67, 64, 60 };
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    // Integer division drops a remainder: 88200 frames give steps of 5512, so the 16 notes fill
    // 88192 frames and the last 8 stay silent.
    const int step = frames / 16;
    for (int k = 0; k < 16; ++k) {
        const double f = midiHz(notes[k % 8] + 12);
        const double len = static_cast<double>(step) / kRate;
        addHit(out, k * step, len, [&](double t) {
            const double release = std::min(1.0, (len - t) / 0.005);
            return 0.3 * release * std::exp(-t * 12.0)
                * (std::sin(kTwoPi * f * t) + 0.25 * std::sin(kTwoPi * 2 * f * t));
        });
    }
    softClip(out);
    return out;
}

// A metronome bar at 100 BPM with an accented first beat.
std::vector<float> clickLoop(int frames)
{
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    const int beat = frames / 4;
    for (int b = 0; b < 4; ++b) {
        const double f = b == 0 ? 1500.0 : 1000.0;
        // The 30 ms clicks cannot overlap at this tempo and peak below 0.5, so this loop needs no
        // softClip().
        addHit(out, b * beat, 0.03, [&](double t) { return 0.5 * std::exp(-t * 150.0) * std::sin(kTwoPi * f * t); });
    }
    return out;
}

// Bank 7 of demoLoops() takes the default branch, as would a bank added there without a case of
// its own.
std::vector<float> synthesize(int bank, int frames)
{
    switch (bank) {
    case 0:
        return beatLoop(frames);
    case 1:
        return bassLoop(frames);
    case 2:
        return padLoop(frames);
    case 4:
        return arpeggioLoop(frames);
    default:
        return clickLoop(frames);
    }
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

SimPedalVolume::SimPedalVolume(QString root)
    : m_root(std::move(root))
{
}

QString SimPedalVolume::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/demo-pedal");
}

QVariantMap SimPedalVolume::description() const
{
    return {
        { DiskKeys::VolumeUUID, kUuid },
        { DiskKeys::DeviceVendor, kVendor },
        { DiskKeys::DeviceModel, kModel },
        { DiskKeys::VolumeName, kLabel },
        { DiskKeys::VolumePath, m_root },
    };
}

QList<SimPedalVolume::DemoLoop> SimPedalVolume::demoLoops()
{
    // Lengths are in frames and must suit the loop's tempo: at 44100 Hz, eight beats at 120 BPM
    // are 176400 frames, and 26460 frames are 0.6 s, one beat at 100 BPM.
    return {
        { 0, QStringLiteral("Demo Beat"), 8 * kRate / 2 },
        { 1, QStringLiteral("Bass Line"), 8 * kRate / 2 },
        { 2, QStringLiteral("Pad Chords"), 4 * kRate },
        { 4, QStringLiteral("Arpeggio"), 2 * kRate },
        { 7, QStringLiteral("Click 100 BPM"), 4 * 26460 },
    };
}

QByteArray SimPedalVolume::pedalWav(const std::vector<float>& samples, QString* error)
{
    // Widened to 64 bits before multiplying, so the size check sees the true byte count. No
    // samples still give a file with a header, which keeps an empty result as the sign of failure.
    const auto dataBytes = static_cast<qint64>(samples.size()) * PedalAudioFormat::kBytesPerFrame;
    if (dataBytes > PedalAudioFormat::kWaveMaxDataBytes) {
        fail(error, QStringLiteral("%1 samples do not fit in a WAVE file").arg(samples.size()));
        return {};
    }
    // The pedal reads sample data at byte 44: its plain RIFF/fmt/data header and nothing else.
    QByteArray wav = WaveHeader::pedalHeader(static_cast<std::uint32_t>(dataBytes));
    const auto header = wav.size();
    wav.resize(header + static_cast<qsizetype>(dataBytes));
    // Taken after the resize, which may move the buffer. Sample i goes to header + 4 * i, so
    // sample 2 starts at byte 52 after a 44-byte header.
    const std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(wav.data()), static_cast<size_t>(wav.size()));
    for (size_t i = 0; i < samples.size(); ++i)
        le::putU32(out, static_cast<size_t>(header) + 4 * i,
            static_cast<std::uint32_t>(PedalAudioFormat::toSample(static_cast<double>(samples[i]))));
    return wav;
}

bool SimPedalVolume::ensureCreated(QString* error) const
{
    const QFileInfo rootInfo(m_root);
    if (rootInfo.isDir())
        return true;
    if (rootInfo.exists())
        return fail(error, QStringLiteral("%1 exists and is not a folder").arg(m_root));

    // The process id gives each process its own build folder, and the removal clears remains of an
    // earlier run with the same id. Being beside the root, the folder can be renamed without
    // copying, and mkpath() also makes the missing parents the rename needs.
    const QString building = m_root + QStringLiteral(".new-%1").arg(QCoreApplication::applicationPid());
    QDir(building).removeRecursively();
    if (!QDir().mkpath(building))
        return fail(error, QStringLiteral("Cannot create the folder %1").arg(building));
    if (!populate(building, error)) {
        QDir(building).removeRecursively();
        return false;
    }
    if (!QDir().rename(building, m_root)) {
        QDir(building).removeRecursively();
        // Another process may have built it at the same time.
        if (QFileInfo(m_root).isDir())
            return true;
        return fail(error, QStringLiteral("Cannot move the demo volume into place at %1").arg(m_root));
    }
    qCInfo(lcDevice) << "created the demo pedal's volume at" << m_root;
    return true;
}

bool SimPedalVolume::populate(const QString& folder, QString* error) const
{
    for (const QString& code : VolumeLayout::bankCodes()) {
        if (!QDir().mkpath(VolumeLayout::bankFolderPath(folder, code)))
            return fail(error, QStringLiteral("Cannot create the bank folder %1").arg(code));
    }
    for (const DemoLoop& loop : demoLoops()) {
        const QString code = VolumeLayout::bankCodes().at(loop.bank);
        const QString bankFolder = VolumeLayout::bankFolderPath(folder, code);
        const QByteArray wav = pedalWav(synthesize(loop.bank, loop.frames), error);
        if (wav.isEmpty())
            return false;
        // The record and the block map both get the audio length without the header, so they agree
        // with the loop: a file of 705644 bytes counts as 705600.
        const auto audioBytes = static_cast<std::uint32_t>(wav.size() - kHeaderSize);
        // The bank's row in the table is its bank number, as all eleven banks are present.
        const TrackRecord record = TrackRecord::forImport(loop.bank, audioBytes, loop.name);
        QString why;
        // The first failed write skips the rest; ensureCreated() then removes the whole build
        // folder.
        if (!SafeFile::write(VolumeLayout::recordPath(bankFolder, code), record.toBytes(), &why)
            || !SafeFile::write(VolumeLayout::blockMapPath(bankFolder), BlockMap::forAudioBytes(audioBytes), &why)
            || !SafeFile::write(VolumeLayout::loopPath(bankFolder), wav, &why))
            return fail(error, QStringLiteral("Cannot write the demo bank %1: %2").arg(code, why));
    }
    return true;
}
