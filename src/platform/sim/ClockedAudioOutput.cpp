/*
 * Simulates playback on a time line that moves by hand or by a timer. AudioClock passes each step
 * to the outputs that registered with it in their constructor; an output first completes its
 * queued seeks, then walks its position forward, emitting signals and feeding the sample tap on
 * the way. A seek therefore moves the position only at the clock's next step. Receivers may delete
 * the output while it walks, so a guarded pointer is checked after signals and completions.
 */
#include "ClockedAudioOutput.h"

#include "formats/SoundFile.h"
#include "platform/Logging.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sndfile.h>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

void AudioClock::advance(qint64 msec)
{
    // Moved before the outputs run, so receivers that ask now() during the step see its end. An
    // output made during the step first moves with the next one.
    m_now += msec;
    const double seconds = static_cast<double>(msec) / 1000.0;
    // A copy: receivers may make or drop outputs while time moves.
    const auto outputs = m_outputs;
    for (const auto& output : outputs)
        if (output)
            output->advance(seconds);
    m_outputs.removeAll(nullptr);
}

void AudioClock::followWallClock(int tickMs)
{
    m_wall.start();
    m_wallSeen = 0;
    m_wallTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_wallTimer, &QTimer::timeout, this, [this] {
        const qint64 elapsed = m_wall.elapsed();
        // Advances by measured time rather than by the tick length, so a late tick loses nothing:
        // ticks at 50 and 120 ms advance by 50 and then 70.
        advance(elapsed - m_wallSeen);
        m_wallSeen = elapsed;
    });
    m_wallTimer.start(tickMs);
}

QList<ClockedAudioOutput*> AudioClock::outputs() const
{
    QList<ClockedAudioOutput*> live;
    for (const auto& output : m_outputs)
        if (output)
            live.append(output.data());
    return live;
}

ClockedAudioOutput* AudioClock::newest() const
{
    for (auto it = m_outputs.crbegin(); it != m_outputs.crend(); ++it)
        if (*it)
            return it->data();
    return nullptr;
}

AudioOutputFactory AudioClock::factory()
{
    return [this]() -> std::unique_ptr<AudioOutput> { return std::make_unique<ClockedAudioOutput>(this); };
}

ClockedAudioOutput::ClockedAudioOutput(AudioClock* clock)
    : m_clock(clock)
    , m_duration(kNaN)
{
    m_clock->m_outputs.append(this);
    ++m_clock->m_made;
}

ClockedAudioOutput::~ClockedAudioOutput()
{
    unload();
}

void ClockedAudioOutput::load(const QUrl& fileUrl)
{
    unload();
    m_url = fileUrl;
    // Set before the file is opened: one that cannot be played still counts as an item, its
    // duration stays NaN, and play() is what reports the failure.
    m_hasItem = true;
    m_playable = false;

    if (!fileUrl.isLocalFile()) {
        qCWarning(lcAudio) << "not a local file:" << fileUrl.toString();
        return;
    }
    SF_INFO info {};
    SoundFile::Error why;
    m_sound = SoundFile::openLoop(fileUrl.toLocalFile(), info, &why);
    if (!m_sound) {
        qCWarning(lcAudio) << "cannot open" << fileUrl.toLocalFile() << why.text;
        return;
    }
    if (info.samplerate <= 0) {
        qCWarning(lcAudio) << "no sample rate in" << fileUrl.toLocalFile();
        return;
    }
    m_playable = true;
    m_sampleRate = info.samplerate;
    m_channels = std::max(info.channels, 1);
    m_frames = info.frames;
    m_tapFrame = 0;
    m_duration = static_cast<double>(info.frames) / info.samplerate;
    emit loadedTimeRangesChanged(m_duration);
}

void ClockedAudioOutput::unload()
{
    m_hasItem = false;
    m_playable = false;
    m_url.clear();
    m_duration = kNaN;
    m_position = 0.0;
    // Set without rateChanged, unlike in pause().
    m_rate = 0.0;
    m_sound.close();
    m_sampleRate = 0;
    m_channels = 0;
    m_frames = 0;
    m_tapFrame = 0;
    // A completion may unload again; take the list first.
    auto seeks = std::move(m_seeks);
    m_seeks.clear();
    for (auto& seek : seeks)
        if (seek.done)
            seek.done(false);
}

void ClockedAudioOutput::play()
{
    if (!m_hasItem || m_rate != 0.0)
        return;
    m_rate = 1.0;
    emit rateChanged(m_rate);
    // An unplayable item goes through rate 1 and back to 0 before itemFailed, so listeners see a
    // start that did not hold.
    if (!m_playable) {
        m_rate = 0.0;
        emit rateChanged(m_rate);
        emit itemFailed(QStringLiteral("the file cannot be played: %1").arg(m_url.toString()));
    }
}

void ClockedAudioOutput::pause()
{
    if (m_rate == 0.0)
        return;
    m_rate = 0.0;
    emit rateChanged(m_rate);
}

void ClockedAudioOutput::seek(double seconds, std::function<void(bool finished)> done)
{
    // Earlier seeks stay queued to get their answer in order. After seeks to 3 and 5, the next
    // advance answers the first with false, then moves to 5 and answers true.
    for (auto& earlier : m_seeks)
        earlier.superseded = true;
    double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    if (!std::isnan(m_duration))
        target = std::min(target, m_duration);
    m_seeks.push_back({ target, std::move(done) });
}

double ClockedAudioOutput::position() const
{
    return m_hasItem ? m_position : 0.0;
}

bool ClockedAudioOutput::advance(double seconds)
{
    QPointer<ClockedAudioOutput> self(this);

    while (!m_seeks.empty()) {
        PendingSeek seek = std::move(m_seeks.front());
        m_seeks.pop_front();
        if (!seek.superseded && m_hasItem) {
            m_position = seek.target;
            m_tapFrame = frameAt(m_position);
        }
        if (seek.done)
            seek.done(!seek.superseded && m_hasItem);
        if (!self)
            return false;
    }

    double remaining = seconds;
    while (m_rate != 0.0 && m_playable && remaining > 0.0) {
        // Steps end at the next whole second or at the item's end, whichever is first. From 1.7,
        // advancing 0.5 stops at 2.0 to report it, then spends the remaining 0.2 to reach 2.2.
        const double boundary = std::floor(m_position) + 1.0;
        const double stop = std::min(boundary, m_duration);
        if (m_position + remaining < stop) {
            m_position += remaining;
            tapTo(frameAt(m_position));
            break;
        }
        remaining -= stop - m_position;
        m_position = stop;
        tapTo(frameAt(m_position));
        // An empty item must not loop: its passes use up no time, so this walk would never finish.
        if (m_position >= m_duration && m_looping && m_duration > 0.0) {
            // The seam: the next frame the tap gets is the first, and time goes on in the new pass.
            m_position = 0.0;
            m_tapFrame = 0;
            continue;
        }
        if (m_position >= m_duration) {
            // The position stays at the end, so playing again without a seek or looping ends at
            // the next advance.
            m_rate = 0.0;
            emit rateChanged(m_rate);
            if (!self)
                return false;
            emit endOfItem();
            return static_cast<bool>(self);
        }
        emit periodicPosition(m_position);
        if (!self)
            return false;
    }
    return true;
}

qint64 ClockedAudioOutput::frameAt(double seconds) const
{
    // Clamped so that rounding cannot pass the last frame.
    return std::clamp<qint64>(std::llround(seconds * m_sampleRate), 0, m_frames);
}

void ClockedAudioOutput::tapTo(qint64 frame)
{
    if (!m_tap || !m_sound || frame <= m_tapFrame)
        return;
    // Seeks and the loop seam change only m_tapFrame, so the file is put in place before each
    // read.
    if (sf_seek(m_sound.get(), m_tapFrame, SEEK_SET) < 0)
        return;
    const qint64 count = frame - m_tapFrame;
    m_tapBlock.resize(static_cast<size_t>(count) * static_cast<size_t>(m_channels));
    const sf_count_t got = sf_readf_float(m_sound.get(), m_tapBlock.data(), count);
    // Moves on even after a short read, which keeps the tap in step with the position; only the
    // frames actually read are handed over.
    m_tapFrame = frame;
    if (got > 0)
        m_tap(m_tapBlock.data(), got, m_channels);
}
