#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

QByteArray readAll(const QString& path);
// Every bank folder and file below a volume's root, one line each with a hash of its bytes:
// no lock files, nothing hidden. Two volumes hold the same banks when their lines are equal.
std::string bankFiles(const QString& root);
bool writeAll(const QString& path, const QByteArray& bytes);
// A 16-bit mono WAVE file of `frames` frames whose header states `rate`, built byte by byte
// (libsndfile will not write rates outside its own range).
QByteArray wave16MonoAt(std::uint32_t rate, int frames = 200);
// A whole PNG image of width x height pixels, each of colour 0xRRGGBB (made with libpng).
QByteArray pngImage(int width, int height, unsigned rgb = 0x3366cc);

// Writes a sound file through libsndfile. format is an SF_FORMAT_* combination.
// samples are interleaved, full scale +-1.0. `compression` (0 to 1, libsndfile's
// SFC_SET_COMPRESSION_LEVEL) when given: for MP3, 1 is the lowest bit rate.
bool writeSound(const QString& path, int format, int sampleRate, int channels, const std::vector<double>& samples,
    std::optional<double> compression = std::nullopt);

// A sine of the given length, interleaved into `channels` identical channels.
std::vector<double> sine(double freq, double amplitude, int sampleRate, double seconds, int channels = 1);

// The pedal's own format: 32-bit signed PCM, mono, 44.1 kHz, 44-byte header.
bool writePedalWav(const QString& path, double seconds, double freq = 440.0);

// A 32-bit PCM mono loop whose samples rise from 0.9/frames to 0.9, so that every sample
// differs from its neighbours and the last from the first (a seam shows any sample inserted or
// dropped). Answers the samples as a float reader sees them; empty when it cannot be written.
std::vector<float> writeRampLoop(const QString& path, int frames, int sampleRate);

// Our hidden files anywhere under `root` (temporaries, notes, staging folders); lock files,
// which a holder may leave, are not leftovers.
QStringList hiddenLeftovers(const QString& root);

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ProcessResult runProcess(
    const QString& program, const QStringList& args, const QStringList& extraEnv = {}, int timeoutMs = 60000);
ProcessResult runBrumoctl(const QStringList& args, const QStringList& extraEnv = {});

// Where the checkout and the two programs are. Only TestSupport.cpp sees the build's absolute
// paths, so every other test object is the same in any checkout and a kept compiler cache hits.
QString sourceDir();
QString brumoctlPath();
QString brumoAppPath();

} // namespace testsupport

// Readable failure messages: texts as text, bytes as hex, in every test that includes this.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << b.toHex(' ').toStdString();
}
