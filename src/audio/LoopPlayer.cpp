/*
 * Runs one platform output per loaded URL and mirrors what it reports. load() builds the output
 * and connects its signals. play() and pause() only ask the output to act, and m_state becomes
 * Playing or Paused when its rate change comes back through rateChange(). Position reports refresh
 * progress and duration before observers are notified. stop() undoes load(), and reaching the end
 * goes through stop() as well.
 */
#include "LoopPlayer.h"

#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <cmath>

void LoopPlayer::LaterDeleter::operator()(AudioOutput* output) const
{
    // The output may be the sender of the signal whose handler releases it.
    if (output)
        output->deleteLater();
}

LoopPlayer::LoopPlayer(NotificationCenter* center, AudioOutputFactory makeOutput, QObject* parent)
    : QObject(parent)
    , m_center(center)
    , m_makeOutput(std::move(makeOutput))
{
}

LoopPlayer::~LoopPlayer()
{
    stop();
}

void LoopPlayer::initWithURL(const QUrl& url)
{
    load(url);
}

void LoopPlayer::replaceItemWithURL(const QUrl& url)
{
    load(url);
}

void LoopPlayer::load(const QUrl& url)
{
    // A player that was never stopped must not keep reporting for its old file.
    if (m_player) {
        // Signals are cut before unload(), so nothing the old output emits while unloading is
        // taken for news of the new file.
        removeObservers();
        m_player->unload();
        m_player.reset();
    }

    // A seek still pending on the old output cannot clear this later: its completion finds a
    // different output and does nothing.
    m_seeking = false;
    m_url = url;
    m_currentItem = url;
    qCDebug(lcAudio) << "loop item" << url.toString();

    // release() passes ownership to m_player, whose deleter defers the deletion.
    m_player.reset(m_makeOutput().release());
    m_player->load(url);
    m_player->setVolume(kStartVolume);
    m_player->setLooping(m_repeat);

    AudioOutput* out = m_player.get();
    // The connections follow load() and the settings above, so whatever those calls emit
    // synchronously is not heard. Each handle is kept for removeObservers().
    m_endObserve = connect(out, &AudioOutput::endOfItem, this, &LoopPlayer::playbackFinished);
    m_failObserve = connect(out, &AudioOutput::itemFailed, this, [this](const QString& reason) {
        qCWarning(lcAudio) << "loop cannot play:" << reason;
        emit failed(reason);
    });
    m_timeObserve = connect(out, &AudioOutput::periodicPosition, this, &LoopPlayer::positionReport);
    m_rateObserve = connect(out, &AudioOutput::rateChanged, this, &LoopPlayer::rateChange);
    m_loadedObserve = connect(out, &AudioOutput::loadedTimeRangesChanged, this,
        [](double seconds) { qCDebug(lcAudio) << "buffered" << seconds << "s"; });
    m_mixerObserve = connect(
        out, &AudioOutput::mixerChanged, this, [this](float volume, bool muted) { emit mixerChanged(volume, muted); });
    m_state = Loaded;
}

void LoopPlayer::positionReport(double seconds)
{
    const double itemDuration = m_player && m_player->hasItem() ? m_player->duration() : 0.0;
    // NaN differs from every number, itself included, so without the first test an unknown length
    // would overwrite the last known one.
    if (!std::isnan(itemDuration) && itemDuration != m_duration) {
        m_duration = itemDuration;
        qCDebug(lcAudio, "duration %f", m_duration);
    }
    // Until the length is known there is no fraction to report; dividing would hand NaN or
    // infinity to the slider.
    m_progress = m_duration > 0.0 ? seconds / m_duration : 0.0;
    // Sent after both fields are updated, because observers read them from the player: 30 s into a
    // 120 s loop they find 0.25.
    emit m_center->audioPlayProgress(QStringLiteral("NO"));
}

void LoopPlayer::rateChange(double rate)
{
    m_state = rate == 0.0 ? Paused : Playing;
}

void LoopPlayer::play()
{
    if ((m_state == Loaded || m_state == Paused) && m_player)
        m_player->play();
}

void LoopPlayer::pause()
{
    if (m_state == Playing && m_player)
        m_player->pause();
}

void LoopPlayer::removeObservers()
{
    QObject::disconnect(m_timeObserve);
    QObject::disconnect(m_endObserve);
    QObject::disconnect(m_failObserve);
    QObject::disconnect(m_rateObserve);
    QObject::disconnect(m_loadedObserve);
    QObject::disconnect(m_mixerObserve);
}

void LoopPlayer::stop()
{
    if (m_state == Stopped)
        return;
    if (m_player) {
        // The observers are still connected here, so a rate change emitted at once sets m_state to
        // Paused; the assignment at the end replaces it with Stopped.
        m_player->pause();
        removeObservers();
        m_player->unload();
    }
    // m_url is left alone, so url() still names the last file after a stop.
    m_currentItem.clear();
    m_player.reset();
    m_progress = 0.0;
    m_duration = 0.0;
    m_seeking = false;
    m_state = Stopped;
}

void LoopPlayer::seekToTime(double seconds)
{
    if (m_state != Playing && m_state != Paused)
        return;
    m_player->pause();
    QPointer<LoopPlayer> self(this);
    QPointer<AudioOutput> output(m_player.get());
    // Set before seek() is called, so a completion that runs at once clears it instead of being
    // overwritten.
    m_seeking = true;
    // With seeks 1 and 2 both pending, the completion of 1 sees serial 2 and leaves m_seeking set.
    const quint64 serial = ++m_seekSerial;
    m_player->seek(seconds, [self, output, serial](bool finished) {
        qCDebug(lcAudio) << "seekComplete!!" << (finished ? "finished" : "interrupted");
        // Only the output that was asked to seek is told to play; after a stop or a new load
        // the player holds another output or none.
        if (self && output && self->m_player.get() == output) {
            if (serial == self->m_seekSerial)
                self->m_seeking = false;
            output->play();
        }
    });
}

void LoopPlayer::setVolume(double volume)
{
    // Without an output the value is dropped; the next load starts at kStartVolume.
    if (m_player)
        m_player->setVolume(static_cast<float>(volume));
}

void LoopPlayer::setMuted(bool muted)
{
    if (m_player)
        m_player->setMuted(muted);
}

void LoopPlayer::setRepeat(bool on)
{
    m_repeat = on;
    if (m_player)
        m_player->setLooping(on);
}

void LoopPlayer::playbackFinished()
{
    qCDebug(lcAudio) << "loop played to its end" << m_url.toString();
    // Stopping first lets observers of "YES" find the state Stopped and the progress 0.
    stop();
    // Last statement: the observer may drop this player.
    emit m_center->audioPlayProgress(QStringLiteral("YES"));
}
