/*
 * Connects the transport row's widgets to a Transport and carries the Transport's own updates back
 * to those widgets. User actions reach the Transport through the connections made in
 * connectTransport(); the Transport answers through the setters, which write the widgets without
 * that counting as a user's move. A flag shared by the setters and the slider handlers keeps the
 * two directions apart. Between the Transport's reports, a timer polls the output's position and
 * stops itself once nothing plays. The play/pause button's tag property holds the playing state,
 * and updatePlayable() combines it with two flags to decide whether the button is enabled.
 */
#include "TransportControls.h"

#include "audio/LoopPlayer.h"
#include "audio/Transport.h"
#include "device/BankTableModel.h"
#include "ui/BankTableView.h"
#include "ui/MyCustomSlider.h"

#include <QBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <cmath>

TransportControls::TransportControls(Controls controls)
    : m_controls(controls)
{
    m_controls.pauseButton->setProperty("tag", 100);

    QPushButton* stop = m_controls.stopButton;
    m_repeatButton = new QPushButton(QStringLiteral("Repeat"), stop->parentWidget());
    m_repeatButton->setObjectName(QStringLiteral("repeatButton"));
    m_repeatButton->setCheckable(true);
    m_repeatButton->setFocusPolicy(Qt::TabFocus);
    m_repeatButton->setCursor(Qt::PointingHandCursor);
    m_repeatButton->setToolTip(QStringLiteral("Repeat the loop without a gap (Ctrl+R)"));
    // The new button goes directly after Stop: with Stop at index 2, Repeat is inserted at 3.
    // Without a box layout it stays a plain child of Stop's parent.
    if (auto* row = stop->parentWidget() ? qobject_cast<QBoxLayout*>(stop->parentWidget()->layout()) : nullptr)
        row->insertWidget(row->indexOf(stop) + 1, m_repeatButton);

    m_playheadTick = new QTimer(this);
    m_playheadTick->setTimerType(Qt::PreciseTimer);
    m_playheadTick->setInterval(kPlayheadTickMs);
    connect(m_playheadTick, &QTimer::timeout, this, &TransportControls::followPlayhead);
}

// Defined here because the header only forward-declares Transport, and unique_ptr needs the
// complete type to delete it.
TransportControls::~TransportControls() = default;

void TransportControls::connectTransport(BankTableModel& banks, BankTableView& table, Dialogs& dialogs,
    NotificationCenter& center, AudioOutputFactory outputs)
{
    Transport::Banks rows;
    // A row out of range and a bank without loop data both give nullopt, so the Transport gets no
    // URL for either.
    rows.loopUrlForRow = [&banks](int row) -> std::optional<QString> {
        const auto& list = banks.modelNumberArray();
        if (row < 0 || row >= static_cast<int>(list.size()) || !list[static_cast<size_t>(row)].musicDicInfor)
            return std::nullopt;
        return list[static_cast<size_t>(row)].musicDicInfor->value(QStringLiteral("url"));
    };
    rows.selectedRow = [&table] {
        const QItemSelectionModel* selection = table.selectionModel();
        if (!selection)
            return -1;
        const QModelIndexList selected = selection->selectedRows();
        return selected.isEmpty() ? -1 : selected.first().row();
    };
    // The table forgets its clicked row when the press ends; a double-click names its row.
    rows.clickedRow = [this, &table] { return m_doubleClickedRow >= 0 ? m_doubleClickedRow : table.clickedRow(); };
    rows.bankCode = [&banks](int row) {
        const auto& list = banks.modelNumberArray();
        return row < 0 || row >= static_cast<int>(list.size()) ? QString()
                                                               : list[static_cast<size_t>(row)].FolderMusicName;
    };
    // Made before the connections below, whose handlers use m_transport without checking it.
    m_transport = std::make_unique<Transport>(*this, std::move(rows), dialogs, center, std::move(outputs));

    const Controls& c = m_controls;
    connect(&table, &BankTableView::doubleClick, this, [this](int row) {
        if (m_playbackRefused)
            return;
        // Set only around the call, so the clickedRow callback above answers with this row;
        // afterwards it falls back to the table's own clicked row.
        m_doubleClickedRow = row;
        m_transport->doubleClick();
        m_doubleClickedRow = -1;
    });
    connect(c.pauseButton, &QPushButton::clicked, this, [this] {
        if (!m_playbackRefused)
            m_transport->playAction();
    });
    connect(c.stopButton, &QPushButton::clicked, this, [this] { m_transport->addMusicToListAction(); });
    connect(m_repeatButton, &QPushButton::toggled, this, [this](bool on) { m_transport->setRepeat(on); });
    // toggled fires only on a change, so the button's present state has to be handed over once
    // here.
    m_transport->setRepeat(m_repeatButton->isChecked());
    // The user moving the progress slider seeks; the transport's own updates do not. The seek
    // goes where the transport sends it: the slider's fraction of the length reported so far.
    const auto seekFromSlider = [this] {
        // The Transport seeks first, then the row shows the target. With the range 0 to 1, a
        // slider at 2500 of 10000 and a 30 s loop, that is 0.25 * 30 = 7.5 s.
        m_transport->soundPlayerSliderChangeAction();
        if (const LoopPlayer* player = m_transport->loopPlayer())
            showSeek(static_cast<float>(static_cast<float>(sliderValue()) * player->duration()), player->duration());
    };
    connect(c.slider, &QSlider::sliderReleased, this, seekFromSlider);
    // Covers moves made without holding the handle, such as by keyboard. During a drag this stays
    // quiet and sliderReleased does the one seek.
    connect(c.slider, &QSlider::valueChanged, this, [this, seekFromSlider] {
        if (!m_settingControls && !m_controls.slider->isSliderDown())
            seekFromSlider();
    });
    connect(c.sliderVolume, &QSlider::valueChanged, this, [this] {
        if (!m_settingControls)
            m_transport->soundVolumeSliderChangeAction();
    });
    connect(c.VolumeButton, &QPushButton::clicked, this, [this] { m_transport->volumeButtonChangeAction(); });
}

int TransportControls::pauseButtonTag() const
{
    return m_controls.pauseButton->property("tag").toInt();
}

void TransportControls::setPauseButtonTag(int tag)
{
    m_controls.pauseButton->setProperty("tag", tag);
    // Must follow the new tag, which updatePlayable() reads back from the button.
    updatePlayable();
    if (tag == Transport::kPlayingTag)
        startPlayheadTick();
    emit shown();
}

// An unknown length (0) puts the slider at 0 instead of dividing by it. The tick is started even
// when paused, so the display settles on the output's real position once the seek is done;
// followPlayhead() then stops it.
void TransportControls::showSeek(double seconds, double duration)
{
    setSliderValue(duration > 0.0 ? seconds / duration : 0.0);
    setLabelText(Transport::convertStringWithTime(static_cast<float>(seconds)));
    startPlayheadTick();
}

void TransportControls::startPlayheadTick()
{
    // Starting a running QTimer restarts its interval, so frequent calls could keep putting the
    // next tick off.
    if (!m_playheadTick->isActive())
        m_playheadTick->start();
}

void TransportControls::followPlayhead()
{
    const LoopPlayer* player = m_transport ? m_transport->loopPlayer() : nullptr;
    const AudioOutput* out = player ? player->player() : nullptr;
    if (!out) {
        m_playheadTick->stop();
        return;
    }
    // Until the output has moved, its position is the one before the seek; the seek's target
    // stays shown.
    if (player->isSeeking())
        return;
    const double duration = out->duration();
    if (duration > 0.0) {
        const double seconds = std::clamp(out->position(), 0.0, duration);
        setSliderValue(seconds / duration);
        const QString time = Transport::convertStringWithTime(static_cast<float>(seconds));
        // setLabelText() emits shown() each time; comparing first avoids up to 20 needless signals
        // a second at a 50 ms tick.
        if (m_controls.label->text() != time)
            setLabelText(time);
    }
    // Checked last, so the final position is still shown after a pause before the tick ends.
    if (player->state() != LoopPlayer::Playing)
        m_playheadTick->stop();
}

void TransportControls::setPauseButtonImage(const QString& imageName)
{
    m_controls.pauseButton->setIcon(QIcon(QStringLiteral(":/images/") + imageName));
    m_controls.pauseButton->setProperty("image", imageName);
}

// Maps the integer position back into the Transport's range: 2500 of 0 to 10000 with a range of 0
// to 1 gives 0.25. The divisor is at least 1, so a slider with an empty range does not divide by
// zero.
double TransportControls::sliderValue() const
{
    const MyCustomSlider* slider = m_controls.slider;
    const double fraction
        = static_cast<double>(slider->value() - slider->minimum()) / std::max(1, slider->maximum() - slider->minimum());
    return m_sliderMinimum + fraction * (m_sliderMaximum - m_sliderMinimum);
}

void TransportControls::setSliderValue(double value)
{
    MyCustomSlider* slider = m_controls.slider;
    const double span = m_sliderMaximum - m_sliderMinimum;
    // An empty range or a value that is not finite shows as the start.
    const double fraction = span > 0.0 && std::isfinite(value) ? (value - m_sliderMinimum) / span : 0.0;
    // While the user holds the slider it shows where they hold it; the seek comes on release.
    if (slider->isSliderDown())
        return;
    const QSignalBlocker noSeek(slider);
    m_settingControls = true;
    // Clamped before scaling, so a value outside the range stops at an end. 12 s of a 30 s loop
    // arrives as 0.4 and becomes step 4000.
    slider->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps)));
    m_settingControls = false;
    slider->update();
}

void TransportControls::setSliderRange(double minimum, double maximum)
{
    m_sliderMinimum = minimum;
    m_sliderMaximum = maximum;
    {
        // Changing the range can move the slider's value, and the valueChanged from that would be
        // taken for a seek.
        const QSignalBlocker noSeek(m_controls.slider);
        m_controls.slider->setRange(0, kSliderSteps);
    }
    // The range is set as a loop starts: it starts from its beginning, not from where the last
    // one was left until its first report.
    showSeek(0.0, 0.0);
}

void TransportControls::setLabelText(const QString& text)
{
    m_controls.label->setText(text);
    emit shown();
}

double TransportControls::sliderVolumeValue() const
{
    return m_controls.sliderVolume->value();
}

void TransportControls::setSliderVolumeValue(double value)
{
    // Signals are not blocked here, unlike for the progress slider: other listeners still hear the
    // change, and only this class's handler ignores it. The value is rounded, not scaled, so 49.6
    // becomes 50.
    m_settingControls = true;
    m_controls.sliderVolume->setValue(static_cast<int>(std::lround(value)));
    m_settingControls = false;
}

bool TransportControls::volumeButtonOn() const
{
    return m_controls.VolumeButton->isChecked();
}

void TransportControls::setVolumeButtonOn(bool on)
{
    // setChecked() emits toggled but not clicked, so the mute handler connected to clicked does
    // not run again.
    m_controls.VolumeButton->setChecked(on);
}

void TransportControls::setVolumeButtonImage(const QString& imageName)
{
    m_controls.VolumeButton->setIcon(QIcon(QStringLiteral(":/images/") + imageName));
    m_controls.VolumeButton->setProperty("image", imageName);
}

void TransportControls::playbackFailed(const QString& reason)
{
    // Not a message box: the loop is paused where it stopped and Play tries again.
    emit playbackStopped(reason);
}

void TransportControls::setPlaybackRefused(bool refused)
{
    // Only the flag and the button change; a loop already playing is not stopped here.
    m_playbackRefused = refused;
    updatePlayable();
}

void TransportControls::setSelectedBankEmpty(bool empty)
{
    m_selectedBankEmpty = empty;
    updatePlayable();
}

// Refusal wins over everything; otherwise a playing loop keeps the button on even with an empty
// bank selected. When that loop stops, setPauseButtonTag() comes back here and the button goes
// off. playableChanged is emitted only when the state really changes.
void TransportControls::updatePlayable()
{
    const bool playing = pauseButtonTag() == Transport::kPlayingTag;
    const bool enabled = !m_playbackRefused && (playing || !m_selectedBankEmpty);
    if (m_controls.pauseButton->isEnabled() == enabled)
        return;
    m_controls.pauseButton->setEnabled(enabled);
    emit playableChanged(enabled);
}
