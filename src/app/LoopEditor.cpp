/*
 * Lets the user trim, fade, fit and stretch an audio file, hear the result, and hand its shape to
 * an import callback. The handles, fade, engine and stretch live in one Selection; refresh()
 * brings it and the controls into line and derives m_shape, or the reason there is none. Preview
 * and import both take m_shape, so refresh() has to follow a change that affects it. The overview
 * and the preview conversion are background jobs, and tempo detection starts once the overview job
 * has ended. An edit that alters the sound stops the preview, which plays a file converted from
 * the former shape.
 */
#include "LoopEditor.h"

#include "audio/LoopPlayer.h"
#include "audio/WaveformPeaks.h"
#include "platform/Logging.h"
#include "ui/TimeSpinBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The core's reasons are lines for a log or a terminal ("the end (1.000s) must come after...");
// the editor shows them as sentences.
QString sentence(QString text)
{
    // There is no first character to raise, and a lone full stop would show up as a reason.
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

// Decides whether the converted preview file can be played again, so it compares exactly, doubles
// included. A field that changes the conversion but is not compared here would let the old file
// play for a new shape.
bool sameShape(const AudioConverter::Shape& a, const AudioConverter::Shape& b)
{
    return a.start == b.start && a.end == b.end && a.fadeSeconds == b.fadeSeconds && a.timeRatio == b.timeRatio
        && a.engine == b.engine;
}

QPushButton* plainButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // Enter finishes typing a time or a tempo; it must never import or play by surprise.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

LoopEditor::LoopEditor(const QString& path, LoopShape::Selection selection, const QString& bankCode,
    AudioOutputFactory outputs, ImportShaped import, QWidget* parent)
    : QDialog(parent)
    , m_path(path)
    , m_selection(std::move(selection))
    , m_outputs(std::move(outputs))
    , m_importShaped(std::move(import))
{
    setObjectName(QStringLiteral("loopEditor"));
    setWindowTitle(QStringLiteral("Edit Before Import \u2014 %1").arg(QFileInfo(path).fileName()));
    // Must come before the rest of the constructor: refresh() writes to the widgets made here, and
    // so does the overview's result.
    buildForm(bankCode);

    connect(&m_previewCenter, &NotificationCenter::audioPlayProgress, this, [this](const QString& object) {
        // "YES": a preview without Repeat has played to its end.
        if (object == QLatin1String("YES"))
            stopPreview();
    });
    // About 30 moves of the playhead a second.
    m_playhead.setInterval(33);
    connect(&m_playhead, &QTimer::timeout, this, &LoopEditor::showPlayhead);

    refresh();
    startOverview();
}

LoopEditor::~LoopEditor()
{
    // The flag and the stop request both go out before the first wait, so the two jobs wind down
    // side by side. The waits are needed because the jobs' functions hold pointers to this object
    // and its members. Tempo detection is not waited for.
    m_cancel->store(true);
    m_preview.requestStop();
    m_overview.stopAndWait();
    m_preview.stopAndWait();
    if (m_player)
        m_player->stop();
}

// Creates the widgets and connects them. Ranges, items and first values are set before a control's
// change signal is connected, because the handlers call refresh(), which uses widgets made further
// down. A new control has to keep to that order.
void LoopEditor::buildForm(const QString& bankCode)
{
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        QStringLiteral("Shape \u2018%1\u2019 before it goes into %2.").arg(QFileInfo(m_path).fileName(), bankCode),
        this);
    heading->setObjectName(QStringLiteral("loopEditorHeading"));
    layout->addWidget(heading);

    m_view = new LoopSelectionView(this);
    m_view->showLoading();
    layout->addWidget(m_view, 1);
    connect(m_view, &LoopSelectionView::handleDragged, this, [this](Handle h, qint64 frame) {
        // The box follows the pointer; the handle is put (and snapped) on release.
        TimeSpinBox* box = h == Handle::Start ? m_startBox : m_endBox;
        // Without the blocker, valueChanged would call moveHandle() and put the handle while it is
        // still being dragged.
        const QSignalBlocker quiet(box);
        box->setValue(static_cast<double>(frame) / m_selection.sampleRate());
    });
    connect(m_view, &LoopSelectionView::handleMoved, this, &LoopEditor::moveHandle);
    connect(m_view, &LoopSelectionView::stepRequested, this, &LoopEditor::step);

    const double seconds = static_cast<double>(m_selection.sourceFrames()) / m_selection.sampleRate();
    auto* handles = new QHBoxLayout;
    m_startBox = new TimeSpinBox(this);
    m_endBox = new TimeSpinBox(this);
    m_startBox->setObjectName(QStringLiteral("loopStart"));
    m_endBox->setObjectName(QStringLiteral("loopEnd"));
    for (TimeSpinBox* box : { m_startBox, m_endBox }) {
        box->setRange(0.0, seconds);
        box->setToolTip(QStringLiteral("Minutes:seconds, or seconds"));
    }
    // Seconds become the nearest frame: 1.5 s at 44100 Hz is frame 66150. The handle may land
    // elsewhere when it snaps, and refresh() then writes the real position back into the box.
    connect(m_startBox, &QDoubleSpinBox::valueChanged, this,
        [this](double s) { moveHandle(Handle::Start, std::llround(s * m_selection.sampleRate())); });
    connect(m_endBox, &QDoubleSpinBox::valueChanged, this,
        [this](double s) { moveHandle(Handle::End, std::llround(s * m_selection.sampleRate())); });
    auto* startLabel = new QLabel(QStringLiteral("&Start"), this);
    startLabel->setBuddy(m_startBox);
    auto* endLabel = new QLabel(QStringLiteral("E&nd"), this);
    endLabel->setBuddy(m_endBox);
    handles->addWidget(startLabel);
    handles->addWidget(m_startBox);
    handles->addWidget(endLabel);
    handles->addWidget(m_endBox);
    handles->addSpacing(12);
    handles->addWidget(new QLabel(QStringLiteral("Keys move:"), this));
    m_keysStart = new QRadioButton(QStringLiteral("Start"), this);
    m_keysEnd = new QRadioButton(QStringLiteral("End"), this);
    m_keysStart->setChecked(true);
    handles->addWidget(m_keysStart);
    handles->addWidget(m_keysEnd);
    // The two buttons exclude each other, so the Start button's toggled signal tells of both
    // choices. The view's signal back to the buttons does not go round in a circle, as checking a
    // button that is already checked emits nothing.
    connect(m_keysStart, &QRadioButton::toggled, this,
        [this](bool on) { m_view->setActiveHandle(on ? Handle::Start : Handle::End); });
    connect(m_view, &LoopSelectionView::activeHandleChanged, this,
        [this](Handle h) { (h == Handle::Start ? m_keysStart : m_keysEnd)->setChecked(true); });
    handles->addStretch(1);
    m_length = new QLabel(this);
    m_length->setObjectName(QStringLiteral("loopLength"));
    handles->addWidget(m_length);
    layout->addLayout(handles);

    auto* edges = new QHBoxLayout;
    m_snap = new QCheckBox(QStringLiteral("Snap to zero crossings"), this);
    m_snap->setChecked(m_selection.snap());
    m_snap->setToolTip(QStringLiteral("A moved end lands on the nearest rising zero crossing within 10 ms, "
                                      "so the loop meets itself without a click"));
    connect(m_snap, &QCheckBox::toggled, this, [this](bool on) { m_selection.setSnap(on); });
    edges->addWidget(m_snap);
    edges->addSpacing(12);
    auto* fadeLabel = new QLabel(QStringLiteral("&Fade in and out"), this);
    m_fade = new QSpinBox(this);
    m_fade->setObjectName(QStringLiteral("loopFade"));
    // The box counts whole milliseconds while the core counts seconds; refresh() divides by 1000
    // again.
    m_fade->setRange(0, static_cast<int>(std::lround(LoopShape::kMaxFadeSeconds * 1000)));
    m_fade->setSuffix(QStringLiteral(" ms"));
    m_fade->setSpecialValueText(QStringLiteral("Off"));
    // The value is reported when typing ends, so entering 120 does not stop the preview and
    // refresh at 1 and at 12.
    m_fade->setKeyboardTracking(false);
    fadeLabel->setBuddy(m_fade);
    connect(m_fade, &QSpinBox::valueChanged, this, [this] {
        stopPreview();
        refresh();
    });
    edges->addWidget(fadeLabel);
    edges->addWidget(m_fade);
    edges->addStretch(1);
    layout->addLayout(edges);

    auto* tempoGroup = new QGroupBox(QStringLiteral("Tempo"), this);
    auto* tempoRow = new QHBoxLayout(tempoGroup);
    m_tempo = new QDoubleSpinBox(this);
    m_tempo->setObjectName(QStringLiteral("loopTempo"));
    // 0 is the minimum and therefore shows as "Unknown"; tempo() returns nothing for it.
    m_tempo->setRange(0.0, 400.0);
    m_tempo->setDecimals(2);
    m_tempo->setSuffix(QStringLiteral(" BPM"));
    m_tempo->setSpecialValueText(QStringLiteral("Unknown"));
    m_tempo->setKeyboardTracking(false);
    connect(m_tempo, &QDoubleSpinBox::valueChanged, this, [this] {
        // From here on the user's value wins: tempoHeard() leaves the box alone once this is set.
        m_tempoTyped = true;
        m_tempoState->setText(QString());
        stopPreview();
        refresh();
    });
    auto* tempoLabel = new QLabel(QStringLiteral("&Tempo"), this);
    tempoLabel->setBuddy(m_tempo);
    m_tempoState = new QLabel(QStringLiteral("Listening for the beat\u2026"), this);
    m_tempoState->setObjectName(QStringLiteral("loopTempoState"));
    m_beatsPerBar = new QSpinBox(this);
    m_beatsPerBar->setObjectName(QStringLiteral("loopBeatsPerBar"));
    m_beatsPerBar->setRange(1, 16);
    m_beatsPerBar->setValue(LoopShape::kDefaultBeatsPerBar);
    m_beatsPerBar->setKeyboardTracking(false);
    // Beats per bar change the length shown in bars but not the sound, so a preview plays on.
    connect(m_beatsPerBar, &QSpinBox::valueChanged, this, &LoopEditor::refresh);
    m_bars = new QSpinBox(this);
    m_bars->setObjectName(QStringLiteral("loopBars"));
    // Read when Fit to Bars is pressed; changing the number by itself moves no handle.
    m_bars->setRange(1, 999);
    m_bars->setValue(kDefaultBars);
    m_bars->setKeyboardTracking(false);
    m_fit = plainButton(QStringLiteral("Fit to &Bars"), this);
    m_fit->setObjectName(QStringLiteral("loopFit"));
    m_fit->setToolTip(QStringLiteral("The end goes that many bars after the start, then to its zero crossing"));
    connect(m_fit, &QPushButton::clicked, this, &LoopEditor::fitToBars);
    tempoRow->addWidget(tempoLabel);
    tempoRow->addWidget(m_tempo);
    tempoRow->addWidget(m_tempoState);
    tempoRow->addSpacing(12);
    tempoRow->addWidget(new QLabel(QStringLiteral("Beats per bar"), this));
    tempoRow->addWidget(m_beatsPerBar);
    tempoRow->addWidget(new QLabel(QStringLiteral("Bars"), this));
    tempoRow->addWidget(m_bars);
    tempoRow->addWidget(m_fit);
    tempoRow->addStretch(1);
    layout->addWidget(tempoGroup);

    auto* stretchRow = new QHBoxLayout;
    auto* stretchLabel = new QLabel(QStringLiteral("St&retch to"), this);
    m_stretchTo = new QLineEdit(this);
    m_stretchTo->setObjectName(QStringLiteral("loopStretchTo"));
    m_stretchTo->setPlaceholderText(QStringLiteral("no stretch"));
    m_stretchTo->setToolTip(QStringLiteral("A tempo in BPM; the loop keeps its pitch. Empty: no stretch"));
    m_stretchTo->setMaximumWidth(110);
    stretchLabel->setBuddy(m_stretchTo);
    // Unlike the spin boxes, this field reports each keystroke: typing 120 passes through 1 and
    // 12, and refresh() checks each as a tempo.
    connect(m_stretchTo, &QLineEdit::textChanged, this, [this] {
        stopPreview();
        refresh();
    });
    m_engine = new QComboBox(this);
    m_engine->setObjectName(QStringLiteral("loopEngine"));
    // The enum value travels as item data and refresh() casts it back, so the items' text and
    // order can change freely. The first item added is the one selected at the start.
    m_engine->addItem(QStringLiteral("Finer"), static_cast<int>(TimeStretch::Engine::Finer));
    m_engine->addItem(QStringLiteral("Faster"), static_cast<int>(TimeStretch::Engine::Faster));
    m_engine->setToolTip(QStringLiteral("Finer: the better sound (Rubber Band R3). Faster: Rubber Band R2"));
    connect(m_engine, &QComboBox::currentIndexChanged, this, [this] {
        stopPreview();
        refresh();
    });
    stretchRow->addWidget(stretchLabel);
    stretchRow->addWidget(m_stretchTo);
    stretchRow->addWidget(new QLabel(QStringLiteral("BPM"), this));
    stretchRow->addSpacing(12);
    stretchRow->addWidget(new QLabel(QStringLiteral("Engine"), this));
    stretchRow->addWidget(m_engine);
    stretchRow->addStretch(1);
    m_play = plainButton(QStringLiteral("Play"), this);
    m_play->setObjectName(QStringLiteral("loopPlay"));
    m_play->setToolTip(QStringLiteral("Play the loop as the pedal will (Space)"));
    connect(m_play, &QPushButton::clicked, this, &LoopEditor::togglePlay);
    m_repeat = new QCheckBox(QStringLiteral("Repeat"), this);
    m_repeat->setObjectName(QStringLiteral("loopRepeat"));
    m_repeat->setChecked(true);
    m_repeat->setToolTip(QStringLiteral("The end runs straight into the start, as on the pedal"));
    connect(m_repeat, &QCheckBox::toggled, this, [this](bool on) {
        // A running player follows the box at once; before there is a player, startPreview() reads
        // the box instead.
        if (m_player)
            m_player->setRepeat(on);
    });
    stretchRow->addWidget(m_play);
    stretchRow->addWidget(m_repeat);
    layout->addLayout(stretchRow);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("loopNote"));
    m_note->setWordWrap(true);
    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("loopImportReason"));
    m_reason->setWordWrap(true);
    layout->addWidget(m_note);
    layout->addWidget(m_reason);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setAutoDefault(false);
    m_import = plainButton(QStringLiteral("&Import into %1").arg(bankCode), this);
    m_import->setObjectName(QStringLiteral("loopImport"));
    // The press itself does not close the dialog: importSelection() calls accept() after the
    // callback has agreed.
    buttons->addButton(m_import, QDialogButtonBox::ActionRole);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_import, &QPushButton::clicked, this, &LoopEditor::importSelection);
    layout->addWidget(buttons);

    // Space plays and stops wherever the focus is, but in a box being typed into.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, &LoopEditor::togglePlay);
    // The view has the focus at first, so keys go to the handles rather than to a box.
    m_view->setFocus();
    resize(820, 460);
}

void LoopEditor::startOverview()
{
    // The first function works on its own copies of the path and of the pointer to the cancel flag
    // and touches no widget; the view is updated in the second, from the result.
    m_overview.start<WaveformPeaks::Result>(
        [path = m_path, cancel = m_cancel] { return WaveformPeaks::computeAudio(path, cancel.get()); },
        [this](WaveformPeaks::Result result) {
            if (result.summary) {
                m_view->showSummary(result.summary);
            } else {
                qCWarning(lcUi).noquote() << "no overview of" << m_path << ":" << result.error;
                m_view->showFailed(QStringLiteral("The file could not be read to draw it."));
            }
            emit overviewReady();
            // Runs after a failed overview too, since the detection opens the file for itself.
            startTempo();
        });
}

void LoopEditor::startTempo()
{
    // Not one of the editor's jobs: the detection cannot be stopped half way, and closing the
    // editor must not wait for it to read the rest of a long file. It reads a Selection of its
    // own (the editor's is read on the main thread for every snap) and its answer is dropped
    // when the editor has gone.
    QThreadPool::globalInstance()->start([path = m_path, self = QPointer<LoopEditor>(this)] {
        // A file that cannot be opened ends like one without a beat: no tempo is passed on.
        std::optional<LoopShape::Selection> own = LoopShape::Selection::open(path);
        const std::optional<double> bpm = own ? own->detectTempo() : std::nullopt;
        // Queued to the application object, because the editor may be gone by now. The pointer is
        // tested in the main thread, where the editor is also destroyed, so the editor cannot
        // vanish between the test and the call.
        QMetaObject::invokeMethod(
            qApp,
            [self, bpm] {
                if (self)
                    self->tempoHeard(bpm);
            },
            Qt::QueuedConnection);
    });
}

void LoopEditor::tempoHeard(std::optional<double> bpm)
{
    // Set, and tempoReady emitted, whatever the outcome: a tempo, none, or an answer dropped
    // because the user typed first.
    m_tempoSettled = true;
    if (!m_tempoTyped) {
        if (bpm) {
            // The box's own handler would take the detected value for a typed one and clear the
            // state label.
            const QSignalBlocker quiet(m_tempo);
            m_tempo->setValue(*bpm);
            m_tempoState->setText(QStringLiteral("Detected"));
        } else {
            m_tempoState->setText(QStringLiteral("No beat heard \u2014 type the tempo"));
        }
        // The preview may play on. While the tempo was unknown, a stretch target blocked the
        // shape, so what plays is unstretched and the tempo does not alter it.
        refresh();
    }
    emit tempoReady();
}

std::optional<double> LoopEditor::tempo() const
{
    // The box's minimum stands for "Unknown" and gives no tempo; other values must also pass the
    // core's own check.
    const double bpm = m_tempo->value();
    return LoopShape::isTempo(bpm) && bpm > m_tempo->minimum() ? std::optional<double>(bpm) : std::nullopt;
}

void LoopEditor::tell(const QString& text)
{
    // An empty text clears the line, which is how a move that succeeds takes back an earlier
    // complaint.
    m_note->setText(text);
}

QString LoopEditor::note() const
{
    return m_note->text();
}

QString LoopEditor::importBlockedReason() const
{
    return m_blocked;
}

QString LoopEditor::lengthText() const
{
    return m_length->text();
}

std::optional<AudioConverter::Shape> LoopEditor::shape() const
{
    return m_shape;
}

void LoopEditor::moveHandle(Handle handle, qint64 frame)
{
    // A key step can aim before the first frame or past the last. The upper bound is the frame
    // count itself, since an end handle may stand just after the last frame.
    frame = std::clamp<qint64>(frame, 0, m_selection.sourceFrames());
    LoopShape::Error why;
    const bool moved = handle == Handle::Start ? m_selection.moveStart(frame, &why) : m_selection.moveEnd(frame, &why);
    tell(moved ? QString() : sentence(why.text));
    stopPreview();
    // Needed after a refused move as well: the box still holds the refused value, and refresh()
    // puts the selection's position back.
    refresh();
}

void LoopEditor::step(Handle handle, int direction, bool beat)
{
    const std::optional<double> bpm = tempo();
    if (beat && !bpm) {
        tell(QStringLiteral("Type the loop's tempo to move by a beat."));
        return;
    }
    // At 120 BPM a beat is 0.5 s, which at 44100 Hz makes a step of 22050 frames.
    const double seconds = beat ? 60.0 / *bpm : kKeyStepSeconds;
    const auto position = [this, handle] { return handle == Handle::Start ? m_selection.start() : m_selection.end(); };
    const qint64 from = position();
    // At least one frame, or a very short step would round to no move at all.
    const qint64 stepFrames = std::max<qint64>(1, std::llround(seconds * m_selection.sampleRate()));
    // On a low tone the nearest crossing to one step away can be the one the handle left: a key
    // press must still move it, so it reaches one step further until the handle moves (a few
    // steps at most, then it stays put rather than jump far).
    for (int steps = 1; steps <= kMaxKeySteps; ++steps) {
        // Counted from where the handle first stood, not from the last try: from frame 1000 with a
        // step of 100 to the left, the tries are 900, 800 and so on.
        const qint64 target = from + direction * steps * stepFrames;
        moveHandle(handle, target);
        // Once the target reaches either end of the file, moveHandle() clamps further tries to
        // that same frame, so going on gains nothing.
        if (position() != from || target <= 0 || target >= m_selection.sourceFrames())
            break;
    }
}

void LoopEditor::fitToBars()
{
    const std::optional<double> bpm = tempo();
    if (!bpm) {
        tell(QStringLiteral("Type the loop's tempo to fit it to bars."));
        return;
    }
    LoopShape::Error why;
    // With 120 BPM, 4 beats per bar and 4 bars, the span asked for is 16 beats of 0.5 s, or 8 s.
    const bool fitted = m_selection.fitToBars(*bpm, m_beatsPerBar->value(), m_bars->value(), &why);
    tell(fitted ? QString() : sentence(why.text));
    stopPreview();
    refresh();
}

// Handle positions go from the selection to the view and the boxes; fade, engine and stretch go
// from the controls to the selection. It does not stop the preview: callers whose change alters
// the sound do that first.
void LoopEditor::refresh()
{
    const int rate = m_selection.sampleRate();
    const qint64 start = m_selection.start();
    const qint64 end = m_selection.end();
    m_view->setSelection(start, end, m_selection.sourceFrames());
    for (auto [box, frame] : { std::pair { m_startBox, start }, std::pair { m_endBox, end } }) {
        // An unblocked setValue would call moveHandle(), which calls refresh() again and could
        // move the handle to a rounded position.
        const QSignalBlocker quiet(box);
        box->setValue(static_cast<double>(frame) / rate);
    }

    QString blocked;
    // What goes into the shape besides the handles, each checked by the core as it is set.
    LoopShape::Error why;
    if (!m_selection.setFadeSeconds(m_fade->value() / 1000.0, &why))
        blocked = sentence(why.text);
    m_selection.setEngine(static_cast<TimeStretch::Engine>(m_engine->currentData().toInt()));
    const std::optional<double> bpm = tempo();
    const QString target = m_stretchTo->text().trimmed();
    std::optional<double> stretchTo;
    if (target.isEmpty()) {
        m_selection.clearStretch();
    } else {
        bool ok = false;
        const double value = target.toDouble(&ok);
        // Cleared before the checks, so a target that is refused leaves no earlier stretch behind
        // in the selection.
        m_selection.clearStretch();
        if (!ok || !LoopShape::isTempo(value))
            blocked = QStringLiteral("The tempo to stretch to must be a number above 0.");
        else if (!bpm)
            blocked = QStringLiteral("Type the loop's tempo to stretch it.");
        else if (!m_selection.setStretch(*bpm, value, &why))
            blocked = sentence(why.text);
        else
            stretchTo = value;
    }
    // Dropped first, so that while a reason blocks, no shape from before the change is left for
    // Play or Import to use.
    m_shape.reset();
    if (blocked.isEmpty()) {
        m_shape = m_selection.shape(&why);
        if (!m_shape)
            blocked = sentence(why.text);
    }
    m_blocked = blocked;
    m_reason->setText(blocked);
    m_import->setEnabled(blocked.isEmpty());
    // The same button stops a preview, so it stays on while one plays or is being prepared, even
    // if the shape is blocked.
    m_play->setEnabled(blocked.isEmpty() || m_playing || isPreparing());

    // The length as the person counts it: seconds, and bars once there is a tempo.
    const qint64 frames = std::max<qint64>(end - start, 0);
    const double seconds = static_cast<double>(frames) / rate;
    QString length = QStringLiteral("Length %1 s").arg(QString::number(seconds, 'f', 3));
    if (bpm) {
        // 8 s at 120 BPM is 16 beats, shown as 4.00 bars with 4 beats per bar.
        const double bars = seconds * *bpm / 60.0 / m_beatsPerBar->value();
        length += QStringLiteral(" \u00b7 %1 bars").arg(QString::number(bars, 'f', 2));
    }
    // The ratio is converted length over source length: 8 s taken from 120 to 100 BPM has a ratio
    // of 1.2 and shows 9.600 s.
    if (stretchTo && m_shape)
        length += QStringLiteral(" \u2192 %1 s at %2 BPM")
                      .arg(QString::number(seconds * m_shape->timeRatio, 'f', 3), QString::number(*stretchTo));
    m_length->setText(length);
}

void LoopEditor::togglePlay()
{
    if (m_playing || isPreparing()) {
        stopPreview();
        return;
    }
    if (!m_shape) {
        tell(m_blocked);
        return;
    }
    const QString file = m_previewDir.filePath(QStringLiteral("preview.wav"));
    // The same selection heard again: its conversion is still there.
    if (m_previewShape && sameShape(*m_previewShape, *m_shape)) {
        startPreview(file);
        return;
    }
    // Forgotten before the file is written over. If the conversion fails or is stopped half way,
    // the next press converts again rather than play what is left in the file.
    m_previewShape.reset();
    if (!m_previewDir.isValid()) {
        tell(QStringLiteral("The loop cannot be played: there is no room for it on this computer."));
        return;
    }
    const AudioConverter::Shape shape = *m_shape;
    // Names this conversion. stopPreview() raises the number, so a result that was already on its
    // way when the user stopped is recognised as stale and not played.
    const quint64 serial = ++m_previewSerial;
    // The loop as the import converts it, shape and all: what is heard is what the pedal plays.
    const bool started = m_preview.start<AudioConverter::Result>(
        [path = m_path, file, shape, job = &m_preview] {
            // The job pointer refers to a member of the editor; it stays valid because the
            // destructor waits for this job.
            AudioConverter::Options options;
            options.shape = shape;
            options.progress = [job](double f) { return job->report(f); };
            return AudioConverter::convert(path, file, options);
        },
        [this, serial, shape, file](AudioConverter::Result result) {
            m_play->setText(QStringLiteral("Play"));
            if (serial != m_previewSerial || result.status == AudioConverter::Status::Cancelled) {
                // Sets Play on or off afresh, as the button was kept on while the job ran,
                // whatever became of the shape meanwhile.
                refresh();
                return;
            }
            if (!result.ok()) {
                qCWarning(lcUi).noquote() << "preview conversion failed:" << result.error;
                tell(QStringLiteral("The loop cannot be played: the file could not be read."));
                refresh();
                return;
            }
            // Recorded after a conversion that succeeded, which is what allows the file to be
            // replayed for the same shape.
            m_previewShape = shape;
            startPreview(file);
        });
    if (started) {
        m_play->setText(QStringLiteral("Preparing\u2026"));
        m_play->setEnabled(true);
    }
}

void LoopEditor::startPreview(const QString& file)
{
    // Made at the first preview and kept for later ones; the dialog owns it as its parent.
    if (!m_player) {
        m_player = new LoopPlayer(&m_previewCenter, m_outputs, this);
        connect(m_player, &LoopPlayer::failed, this, [this](const QString& reason) {
            tell(QStringLiteral("Playback stopped: %1").arg(reason));
            stopPreview();
        });
    }
    // Read at each start, since the box may have changed while no player existed.
    m_player->setRepeat(m_repeat->isChecked());
    m_player->initWithURL(QUrl::fromLocalFile(file));
    m_player->play();
    m_playing = true;
    m_play->setText(QStringLiteral("Stop"));
    m_play->setEnabled(true);
    m_playhead.start();
    emit previewStarted();
}

// Ends a preview in either stage, being converted or being played. It may be called when there is
// none, as moveHandle() does at each move. Play's enabled state is left to refresh().
void LoopEditor::stopPreview()
{
    if (isPreparing()) {
        // Raised along with the stop request, because the conversion may already have finished and
        // its result would otherwise start playing.
        ++m_previewSerial;
        m_preview.requestStop();
    }
    if (m_player)
        m_player->stop();
    if (m_playing || m_playhead.isActive()) {
        m_playing = false;
        m_playhead.stop();
        m_view->setPlayhead(std::nullopt);
    }
    m_play->setText(QStringLiteral("Play"));
}

void LoopEditor::showPlayhead()
{
    AudioOutput* out = m_player ? m_player->player() : nullptr;
    // Also covers a timer tick that finds no output: the playhead is hidden rather than left at an
    // old place.
    if (!m_playing || !out || !m_previewShape || m_selection.sourceFrames() <= 0) {
        m_view->setPlayhead(std::nullopt);
        return;
    }
    // Seconds of the converted loop back to frames of the source, through the stretch.
    const double sourceSeconds = out->position() / m_previewShape->timeRatio;
    // Counted from the start of the shape that was converted. With a ratio of 1.2, 6 s heard are 5
    // s of source; from frame 44100 at 44100 Hz that is frame 264600, and in a file of 529200
    // frames the playhead stands at 0.5.
    const double frame = static_cast<double>(m_previewShape->start) + sourceSeconds * m_selection.sampleRate();
    m_view->setPlayhead(frame / static_cast<double>(m_selection.sourceFrames()));
}

void LoopEditor::importSelection()
{
    // Checks the controls once more, so the shape handed over is the one they show now; if it is
    // blocked, the reason is on display and nothing is imported.
    refresh();
    if (!m_shape)
        return;
    stopPreview();
    // When the callback returns false, or none was given, the editor stays open with the selection
    // as it was.
    if (m_importShaped && m_importShaped(m_path, *m_shape))
        accept();
}
