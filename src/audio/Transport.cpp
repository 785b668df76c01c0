/*
 * Plays one loop at a time and keeps the buttons, sliders and time label in step with it. The
 * user's actions either resume the loaded player or go through startRow(), which loads a row's
 * loop; m_musicNumber remembers that row. The player lives from the first start until playStop()
 * or its end report, and the next start creates a new one. Volume and mute are kept here and in
 * the view rather than in the player, so they outlast it and are applied again at each start.
 */
#include "Transport.h"

#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/XYAlert.h"

#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

const QString kCannotPlay = QStringLiteral("Cannot play the audio file. Please select the correct audio file.");
const QString kPauseImage = QStringLiteral("Pause.png");
const QString kPlayImage = QStringLiteral("Play.png");
const QString kVolumeImage = QStringLiteral("Volume.png");
const QString kMuteImage = QStringLiteral("mute.png");

QString twoDigits(int value)
{
    return value <= 9 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

} // namespace

void Transport::LaterDeleter::operator()(LoopPlayer* player) const
{
    // The end report reaches the transport from inside the player, which must outlive it.
    if (player)
        player->deleteLater();
}

Transport::Transport(
    TransportView& view, Banks banks, Dialogs& dialogs, NotificationCenter& center, AudioOutputFactory makeOutput)
    : m_view(view)
    , m_banks(std::move(banks))
    , m_dialogs(dialogs)
    , m_center(center)
    , m_makeOutput(std::move(makeOutput))
{
}

Transport::~Transport()
{
    // Not inside one of the player's own calls here, so it can go at once.
    if (m_loopPlayer) {
        // Releasing the pointer bypasses LaterDeleter, whose deferred deletion could come after
        // this object is gone. The player's connections capture `this` and end with the player.
        m_loopPlayer->stop();
        delete m_loopPlayer.release();
    }
}

// The tag, not the image, is what playAction() later reads to tell playing from not playing.
void Transport::showPlayingLook()
{
    m_view.setPauseButtonTag(kPlayingTag);
    m_view.setPauseButtonImage(kPlayImage);
}

void Transport::showNotPlayingLook()
{
    m_view.setPauseButtonTag(kNotPlayingTag);
    m_view.setPauseButtonImage(kPauseImage);
}

// A negative row means nothing is selected; otherwise the bank is named by its code, or as "This
// bank" when no code is known.
void Transport::cannotPlay(int row)
{
    QString cause = QStringLiteral("Select a bank in the table first.");
    if (row >= 0) {
        const QString code = m_banks.bankCode ? m_banks.bankCode(row) : QString();
        cause = QStringLiteral("%1 holds no loop yet \u2014 import one first.")
                    .arg(code.isEmpty() ? QStringLiteral("This bank") : code);
    }
    XYAlert(m_dialogs).setNameTitle(QString(), kCannotPlay, cause);
}

void Transport::startRow(int row, const QString& urlText)
{
    // Recorded so that a later action on the same row resumes the player instead of loading the
    // loop again.
    m_musicNumber = row;
    const QUrl url(urlText);
    // An existing player is reused with its connections. They are made only for a new one, so no
    // signal is handled twice.
    if (m_loopPlayer) {
        m_loopPlayer->stop();
        m_loopPlayer->replaceItemWithURL(url);
    } else {
        m_loopPlayer.reset(new LoopPlayer(&m_center, m_makeOutput));
        m_loopPlayer->initWithURL(url);
        // The player stays, paused where the sound stopped, so Play tries again. Queued: an
        // output may fail inside play(), before the action that called it has shown its look.
        QObject::connect(
            m_loopPlayer.get(), &LoopPlayer::failed, m_loopPlayer.get(),
            [this](const QString& reason) {
                showNotPlayingLook();
                m_view.playbackFailed(reason);
            },
            Qt::QueuedConnection);
        QObject::connect(m_loopPlayer.get(), &LoopPlayer::mixerChanged, m_loopPlayer.get(),
            [this](double volume, bool muted) { mixerChanged(volume, muted); });
    }
    // The loop plays at what the slider shows, not at the player's starting level.
    m_loopPlayer->setVolume(volumeLevel());
    // Mute and repeat are passed on at every start because a new player knows nothing of them, and
    // before play() so that they hold from the first sound.
    m_loopPlayer->setMuted(m_muted);
    m_loopPlayer->setRepeat(m_repeat);
    m_view.setSliderRange(0.0, 1.0);
    m_loopPlayer->play();
}

void Transport::doubleClick()
{
    const int row = m_banks.clickedRow();
    qCDebug(lcAudio, "Double Clicked.%ld ", static_cast<long>(row));
    if (row < 0)
        return;

    const std::optional<QString> urlText = m_banks.loopUrlForRow(row);
    if (!urlText) {
        // Only the image: the tag stays, and a loop that plays goes on.
        m_view.setPauseButtonImage(kPauseImage);
        cannotPlay(row);
        return;
    }
    // The row on its own is not enough: m_musicNumber keeps its value after the player is dropped,
    // and then the loop must be loaded anew.
    if (m_loopPlayer && row == m_musicNumber)
        playAtTimeAction();
    else
        startRow(row, *urlText);
    showPlayingLook();
}

void Transport::playAction()
{
    if (m_view.pauseButtonTag() != kNotPlayingTag) {
        showNotPlayingLook();
        pauseAction();
        return;
    }
    showPlayingLook();
    const int row = m_banks.selectedRow();
    if (m_loopPlayer && row == m_musicNumber) {
        playAtTimeAction();
        return;
    }
    // Without a selection the lookup is skipped, so loopUrlForRow() is not called with a negative
    // row.
    const std::optional<QString> urlText = row < 0 ? std::nullopt : m_banks.loopUrlForRow(row);
    if (!urlText) {
        showNotPlayingLook();
        cannotPlay(row);
        return;
    }
    startRow(row, *urlText);
}

void Transport::addMusicToListAction()
{
    playStop();
}

// stop() comes first because the player is deleted only when control returns to the event loop,
// and playback could go on until then.
void Transport::playStop()
{
    showNotPlayingLook();
    if (m_loopPlayer)
        m_loopPlayer->stop();
    m_loopPlayer.reset();
    m_view.setLabelText(QStringLiteral("0.00"));
    m_view.setSliderValue(QStringLiteral("0").toDouble());
}

void Transport::playAtTimeAction()
{
    if (m_loopPlayer)
        m_loopPlayer->play();
}

void Transport::pauseAction()
{
    if (m_loopPlayer)
        m_loopPlayer->pause();
}

void Transport::setRepeat(bool on)
{
    m_repeat = on;
    if (m_loopPlayer)
        m_loopPlayer->setRepeat(on);
}

// "YES" reports the end of the loop; any other text is treated as a progress tick. At the end the
// player is dropped but slider and label stay where they are, unlike in playStop().
void Transport::audioPlayProgress(const QString& object)
{
    if (object == QLatin1String("YES")) {
        showNotPlayingLook();
        m_loopPlayer.reset();
        return;
    }
    if (!m_loopPlayer)
        return;
    const double progress = m_loopPlayer->progress();
    // The slider takes the fraction as printed with six decimals.
    m_view.setSliderValue(QString::number(progress, 'f', 6).toDouble());
    // The fraction times the length gives the elapsed seconds: 0.25 of a 60-second loop shows as
    // "00:15".
    m_view.setLabelText(convertStringWithTime(static_cast<float>(progress * m_loopPlayer->duration())));
}

void Transport::soundPlayerSliderChangeAction()
{
    if (!m_loopPlayer)
        return;
    // The slider runs from 0 to 1, so 0.5 in an 8-second loop seeks to second 4.
    const float fraction = static_cast<float>(m_view.sliderValue());
    const auto seconds = static_cast<float>(fraction * m_loopPlayer->duration());
    m_loopPlayer->seekToTime(seconds);
}

void Transport::showVolumeButton(bool on)
{
    m_view.setVolumeButtonOn(on);
    m_view.setVolumeButtonImage(on ? kVolumeImage : kMuteImage);
}

void Transport::soundVolumeSliderChangeAction()
{
    const double volume = m_view.sliderVolumeValue();
    // A slider at zero shows the mute look without being a mute: m_muted stays false and no level
    // is remembered.
    showVolumeButton(volume != 0.0);
    // Moving the slider ends a mute: what it shows is heard.
    m_muted = false;
    if (m_loopPlayer) {
        m_loopPlayer->setMuted(false);
        m_loopPlayer->setVolume(volume);
    }
    volumeChanged();
}

// A button that is off mutes, one that is on restores. With the slider at 70, muting stores 70 and
// moves the slider to 0; unmuting brings back 70. The level must be stored before the slider
// moves, or 0 would be remembered.
void Transport::volumeButtonChangeAction()
{
    if (!m_view.volumeButtonOn()) {
        m_musicVolume = m_view.sliderVolumeValue();
        m_muted = true;
        m_view.setSliderVolumeValue(0.0);
        if (m_loopPlayer)
            m_loopPlayer->setMuted(true);
        m_view.setVolumeButtonImage(kMuteImage);
    } else {
        m_muted = false;
        if (m_loopPlayer) {
            m_loopPlayer->setVolume(m_musicVolume);
            m_loopPlayer->setMuted(false);
        }
        m_view.setSliderVolumeValue(m_musicVolume);
        m_view.setVolumeButtonImage(kVolumeImage);
        m_musicVolume = 0.0;
    }
    volumeChanged();
}

// During a mute the slider stands at 0, so the remembered level is the one to report and to give a
// new player.
double Transport::volumeLevel() const
{
    return m_muted ? m_musicVolume : m_view.sliderVolumeValue();
}

// Sets the controls and the stored state only, not the player. A level of 130 becomes 100 and
// not-a-number becomes 0, tested first because a clamp would let it through. Muted at 40, the
// slider shows 0 and the next unmute returns to 40.
void Transport::restoreVolume(double volume, bool muted)
{
    const double level = std::isfinite(volume) ? std::clamp(volume, 0.0, 100.0) : 0.0;
    m_muted = muted;
    m_musicVolume = muted ? level : 0.0;
    m_view.setSliderVolumeValue(muted ? 0.0 : level);
    showVolumeButton(!muted && level != 0.0);
}

void Transport::mixerChanged(double volume, bool muted)
{
    // What the sound settings did is already the stream's: only the controls follow.
    restoreVolume(volume, muted);
    volumeChanged();
}

void Transport::volumeChanged()
{
    if (m_volumeListener)
        m_volumeListener(volumeLevel(), m_muted);
}

// Buttons and position are reset even when no loop is loaded; only the log entry depends on a
// player.
void Transport::deviceVolumeGone()
{
    if (m_loopPlayer)
        qCInfo(lcAudio) << "pedal volume gone; loop playback ends";
    playStop();
}

// Fractions are cut off, not rounded, and minutes do not roll over into hours: 125.7 gives "02:05"
// and 3725 gives "62:05".
QString Transport::convertStringWithTime(float seconds)
{
    // Not-a-number and infinities count as 0; the clamp keeps the integer conversions defined.
    const float value = std::isfinite(seconds) ? std::clamp(seconds, -1.0e9f, 1.0e9f) : 0.0f;
    const int minutes = static_cast<int>(static_cast<double>(value) / 60.0);
    const int secs = static_cast<int>(value - static_cast<float>(minutes * 60));
    return QStringLiteral("%1:%2").arg(twoDigits(minutes), twoDigits(secs));
}
