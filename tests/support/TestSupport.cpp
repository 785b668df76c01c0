/*
 * Helpers for the tests: waiting on the event loop, reading and writing whole files, making WAVE,
 * sine, ramp and PNG data, running programs and listing what a volume holds. The sound writers
 * build on one another: writePedalWav feeds sine() into writeSound, and writeRampLoop writes
 * through writeSound before reading the file back. Failures come back as false, an empty value or
 * an exit code and no helper asserts, so the calling test has to check the result.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <cmath>
#include <numbers>
#include <png.h>
#include <sndfile.h>
#include <vector>

namespace testsupport {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    // pred() is tried before the clock is looked at, so a condition that already holds succeeds
    // even with a timeout of 0.
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last try after the deadline: the condition may have come true while events were
        // processed or during the sleep.
        if (deadline.hasExpired())
            return pred();
        // Queued signals from worker threads arrive only while events are processed; the short
        // sleep below keeps the loop from taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // An empty result therefore means either an empty file or one that could not be opened.
    return f.readAll();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

bool writeSound(const QString& path, int format, int sampleRate, int channels, const std::vector<double>& samples,
    std::optional<double> compression)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    // Keep full-scale values exact for integer outputs.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The encoder takes the level only before the first samples are written, so this has to stay
    // ahead of sf_writef_double.
    if (compression)
        sf_command(f, SFC_SET_COMPRESSION_LEVEL, &*compression, sizeof(double));
    // Samples are counted in whole frames: 9 samples in 2 channels make 4 frames, and the odd one
    // is not written.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const sf_count_t written = sf_writef_double(f, samples.data(), frames);
    sf_close(f);
    return written == frames;
}

std::vector<double> sine(double freq, double amplitude, int sampleRate, double seconds, int channels)
{
    // Rounded, not cut off, so a product just below a whole number does not lose a frame; 0.1 s at
    // 44100 gives 4410.
    const auto frames = static_cast<size_t>(std::llround(seconds * sampleRate));
    std::vector<double> out(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / sampleRate);
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return out;
}

bool writePedalWav(const QString& path, double seconds, double freq)
{
    return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, sine(freq, 0.5, 44100, seconds));
}

ProcessResult runProcess(const QString& program, const QStringList& args, const QStringList& extraEnv, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv) {
        // Split at the first '=' only, so "A=b=c" sets A to "b=c". Entries replace inherited
        // variables of the same name.
        const auto eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the killed process to be gone, so that the exit status and output read below
        // are final.
        p.waitForFinished();
    }
    // A crash or the kill above gives -1, which keeps it apart from an exit code the program chose
    // itself.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ProcessResult runBrumoctl(const QStringList& args, const QStringList& extraEnv)
{
    return runProcess(brumoctlPath(), args, extraEnv);
}

QString sourceDir()
{
    return QStringLiteral(BRUMO_TEST_SOURCE_DIR);
}

QString brumoctlPath()
{
    return QStringLiteral(BRUMOCTL_PATH);
}

QString brumoAppPath()
{
    return QStringLiteral(BRUMO_APP_PATH);
}

QByteArray wave16MonoAt(std::uint32_t rate, int frames)
{
    const auto dataBytes = static_cast<std::uint32_t>(2 * frames);
    QByteArray b;
    // Lowest byte first, as RIFF wants it: 44100 (0xAC44) becomes 44 AC 00 00.
    auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&b](std::uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    b += "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36. With 200 frames it states 436 in a file of 444 bytes.
    u32(36 + dataBytes);
    b += "WAVEfmt ";
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    b += "data";
    u32(dataBytes);
    return b + QByteArray(static_cast<qsizetype>(dataBytes), '\x10');
}

QByteArray pngImage(int width, int height, unsigned rgb)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        // The casts keep the low 8 bits: 0x3366cc gives 33, 66 and cc.
        pixels[i] = static_cast<png_byte>(rgb >> 16);
        pixels[i + 1] = static_cast<png_byte>(rgb >> 8);
        pixels[i + 2] = static_cast<png_byte>(rgb);
    }
    png_alloc_size_t size = 0;
    // With no buffer, libpng only works out the size needed; the second call writes into a buffer
    // of that size. The row stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return {};
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return {};
    out.resize(static_cast<qsizetype>(size));
    return out;
}

std::vector<float> writeRampLoop(const QString& path, int frames, int sampleRate)
{
    std::vector<double> ramp(static_cast<size_t>(frames));
    // With 9 frames the values run 0.1, 0.2 and so on to 0.9; starting from i + 1 keeps the first
    // sample off zero.
    for (int i = 0; i < frames; ++i)
        ramp[static_cast<size_t>(i)] = 0.9 * (i + 1) / frames;
    if (!writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, sampleRate, 1, ramp))
        return {};
    // libsndfile wants a zeroed info when it opens a file for reading.
    SF_INFO info {};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> samples(static_cast<size_t>(frames));
    const sf_count_t read = sf_readf_float(f, samples.data(), frames);
    sf_close(f);
    if (read != frames)
        return {};
    return samples;
}

QStringList hiddenLeftovers(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // The entry's own name is tested, not its path: an ordinary file inside a hidden folder is
        // not listed, but the folder is.
        if (QFileInfo(p).fileName().startsWith(QLatin1Char('.')) && !p.endsWith(QStringLiteral(".lock")))
            found.append(p);
    }
    return found;
}

std::string bankFiles(const QString& root)
{
    QStringList files;
    for (const QString& code : QDir(root).entryList({ QStringLiteral("BANK*") }, QDir::Dirs)) {
        // The folder gets a line of its own, so a bank without files still counts. entryList sorts
        // by name, which makes the text independent of the order on disk.
        files.append(code + QLatin1Char('/'));
        const QString folder = root + QLatin1Char('/') + code;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            files.append(code + QLatin1Char('/') + name + QLatin1Char(' ')
                + QString::fromLatin1(
                    QCryptographicHash::hash(readAll(folder + QLatin1Char('/') + name), QCryptographicHash::Sha1)
                        .toHex()));
    }
    return files.join(QLatin1Char('\n')).toStdString();
}

} // namespace testsupport
