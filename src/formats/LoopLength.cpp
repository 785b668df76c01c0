/*
 * Times a loop from its header first and through a replaceable decoder second. seconds() asks
 * pedalFrames(), which takes header and file size from one descriptor, and turns to the decoder
 * when that gives no frames. The decoder pointer is the one piece of shared state, held
 * atomically.
 */
#include "LoopLength.h"

#include "PedalAudioFormat.h"
#include "WaveHeader.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <QByteArray>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LoopLength {

namespace {

    std::atomic<Timer> gDecoderTimer { nullptr };

} // namespace

void setDecoderTimer(Timer timer)
{
    gDecoderTimer.store(timer);
}

Timer decoderTimer()
{
    return gDecoderTimer.load();
}

std::optional<qint64> pedalFrames(const QString& loopPath)
{
    const int fd = VolumeFile::open(loopPath, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    QByteArray head(static_cast<qsizetype>(PedalAudioFormat::kHeaderBytes), '\0');
    // A file shorter than 44 bytes gives a short read and so no frames.
    const bool read = ::fstat(fd, &st) == 0
        && ::pread(fd, head.data(), static_cast<size_t>(head.size()), 0) == static_cast<ssize_t>(head.size());
    ::close(fd);
    if (!read)
        return std::nullopt;
    const std::optional<WaveHeader::Fields> fields = WaveHeader::parse(head, static_cast<qint64>(st.st_size));
    if (!fields || !WaveHeader::pedalFormatProblem(*fields).isEmpty())
        return std::nullopt;
    // 176,400 data bytes at 4 bytes a frame make 44,100 frames, one second.
    return static_cast<qint64>(fields->dataSize) / PedalAudioFormat::kBytesPerFrame;
}

double seconds(const QString& loopPath)
{
    if (const std::optional<qint64> frames = pedalFrames(loopPath))
        return static_cast<double>(*frames) / PedalAudioFormat::kSampleRate;
    // Loaded once, so a null stored by another thread cannot come between the test and the call.
    if (const Timer timer = gDecoderTimer.load())
        return timer(loopPath);
    qCDebug(lcDevice) << "not in the pedal's format, and no decoder to time it:" << loopPath;
    return 0.0;
}

} // namespace LoopLength
