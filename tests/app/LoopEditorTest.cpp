// The loop editor in the window, driven with real keys and clicks on files the tests write:
// where it opens from, what its handles do on a signal whose zero crossings are known, fitting
// to bars on a click track, the stretch limit, what Import writes into the bank (the core's
// own conversion of the same selection), Escape, and the seam of the preview.
#include "app/LoopEditor.h"

#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/DeviceViewCompanions.h"
#include "audio/LoopPlayer.h"
#include "audio/LoopShape.h"
#include "transfer/TrackTransfer.h"
#include "ui/LoopSelectionView.h"
#include "ui/NewBGColorButton.h"
#include "ui/TimeSpinBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>

namespace {

using testsupport::readAll;
using testsupport::waitUntil;

constexpr int kRate = 44100;
constexpr int kPcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// A 75 Hz sine at 44.1 kHz: a period of exactly 588 frames, rising through zero at frame 300 and
// every 588 frames after it (16-bit samples put those crossings exactly on zero).
constexpr qint64 kPeriod = 588;
constexpr qint64 kPhase = 300;
std::vector<double> knownSine(double seconds, qint64 period = kPeriod)
{
    std::vector<double> s(static_cast<size_t>(seconds * kRate));
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = 0.5 * std::sin(2.0 * std::numbers::pi * (static_cast<double>(n) - kPhase) / static_cast<double>(period));
    return s;
}

// Clicks (15 ms of 1 kHz) on every beat at `bpm`, each 25 ms after its beat, so that a beat's
// own frame lies in silence: a handle there has no crossing to go to and stays.
std::vector<double> clickTrack(double bpm, double seconds)
{
    std::vector<double> s(static_cast<size_t>(seconds * kRate), 0.0);
    const double beat = 60.0 / bpm * kRate;
    for (double b = 0; b < static_cast<double>(s.size()); b += beat)
        for (int i = 0; i < static_cast<int>(0.015 * kRate); ++i) {
            const auto n = static_cast<size_t>(b + 0.025 * kRate) + static_cast<size_t>(i);
            if (n < s.size())
                s[n] = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate);
        }
    return s;
}

std::vector<float> readFloats(const QString& path)
{
    SF_INFO info {};
    SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    std::vector<float> out;
    if (!f)
        return out;
    out.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    return out;
}

enum class Entry { PanelOption, RowMenu, AltDrop };

struct EditorWindow : DemoWindow {
    EditorWindow()
    {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QString name(int row) const { return table()->model()->index(row, BankTableModel::NameColumn).data().toString(); }
    bool idle() const { return !view()->transfer()->isBusy(); }
    void select(int row) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2)); }
    LoopEditor* editor() const { return view()->companions()->loopEditor(); }
    QString write(const QString& name, const std::vector<double>& samples, int rate = kRate, int channels = 1)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testsupport::writeSound(path, kPcm16, rate, channels, samples));
        return path;
    }

    // Opens the editor on `file` for the bank at `row` the way `entry` does; waits until it
    // shows the overview and has listened for the tempo.
    LoopEditor* open(Entry entry, int row, const QString& file)
    {
        switch (entry) {
        case Entry::PanelOption:
            select(row);
            dialogs.panelAnswers.push_back({ true, file, { TrackTransfer::kEditOptionLabel } });
            QTest::mouseClick(view()->importButton(), Qt::LeftButton);
            break;
        case Entry::RowMenu: {
            select(row);
            dialogs.panelAnswers.push_back({ true, file });
            std::unique_ptr<QMenu> menu(view()->companions()->rowMenu(row));
            for (QAction* a : menu->actions())
                if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Edit Before Import…"))
                    a->trigger();
            break;
        }
        case Entry::AltDrop: {
            QMimeData data;
            data.setUrls({ QUrl::fromLocalFile(file) });
            QWidget* viewport = table()->viewport();
            const QPoint at = cell(row, 1);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::AltModifier);
            QCoreApplication::sendEvent(viewport, &enter);
            QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::AltModifier);
            QCoreApplication::sendEvent(viewport, &move);
            QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::AltModifier);
            QCoreApplication::sendEvent(viewport, &drop);
            break;
        }
        }
        if (!waitUntil([&] { return editor() != nullptr; }))
            return nullptr;
        LoopEditor* e = editor();
        e->activateWindow();
        QApplication::setActiveWindow(e);
        EXPECT_TRUE(QTest::qWaitForWindowActive(e));
        EXPECT_TRUE(waitUntil(
            [&] { return e->waveform()->state() != WaveformView::State::Loading && e->tempoSettled(); }, 20000));
        return e;
    }
};

// Types `text` into a box and finishes with Enter, as a person does.
void type(QAbstractSpinBox* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

std::string entryName(const ::testing::TestParamInfo<Entry>& info)
{
    static const char* names[] = { "ImportPanelOption", "RowMenu", "AltDrop" };
    return names[static_cast<int>(info.param)];
}

class LoopEditorEntry : public ::testing::TestWithParam<Entry> { };

// Demo pedal: BANK3 (row 3) is empty. The editor opens for the bank the file was meant for, on that
// file, and nothing is imported by opening it.
TEST_P(LoopEditorEntry, OpensTheEditorOnTheChosenFile)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    const QString file = app.write(QStringLiteral("Groove.wav"), knownSine(1.0));
    LoopEditor* e = app.open(GetParam(), 3, file);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path(), file);
    EXPECT_TRUE(e->isVisible());
    EXPECT_EQ(e->importButton()->text().remove(u'&'), QStringLiteral("Import into BANK3"));
    EXPECT_EQ(app.selectedRow(), 3);
    if (GetParam() == Entry::PanelOption) {
        ASSERT_FALSE(app.dialogs.openPanels.isEmpty());
        bool offered = false;
        for (const Dialogs::CheckOption& o : app.dialogs.openPanels.last().options)
            offered = offered || o.label == TrackTransfer::kEditOptionLabel;
        EXPECT_TRUE(offered);
    }
    EXPECT_TRUE(app.idle());
    EXPECT_EQ(app.name(3), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LoopEditorEntry, ::testing::Values(Entry::PanelOption, Entry::RowMenu, Entry::AltDrop), entryName);

// A click track of 10 bars at 120 BPM, stereo at 48 kHz: the overview is the whole file, the
// tempo is heard, and the selection starts as all of it.
TEST(LoopEditor, ShowsTheOverviewAndTheDetectedTempo)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    std::vector<double> stereo;
    for (double s : clickTrack(120.0, 20.0))
        stereo.insert(stereo.end(), { s, s });
    const QString file = app.write(QStringLiteral("Clicks.wav"), stereo, kRate, 2);
    LoopEditor* e = app.open(Entry::PanelOption, 3, file);
    ASSERT_NE(e, nullptr);

    ASSERT_EQ(e->waveform()->state(), WaveformView::State::Ready);
    ASSERT_TRUE(e->waveform()->summary());
    EXPECT_EQ(e->waveform()->summary()->frames, 20 * kRate);
    float peak = 0.0f;
    for (const auto& c : e->waveform()->summary()->buckets)
        peak = std::max(peak, c.max);
    EXPECT_NEAR(peak, 0.5f, 0.01f) << "the mono mix of two equal channels";
    ASSERT_TRUE(e->tempo());
    EXPECT_NEAR(*e->tempo(), 120.0, 0.05);
    EXPECT_EQ(e->tempoBox()->text(), QStringLiteral("120.00 BPM"));
    EXPECT_EQ(e->selection().start(), 0);
    EXPECT_EQ(e->selection().end(), 20 * kRate);
    EXPECT_EQ(e->lengthText(), QStringLiteral("Length 20.000 s · 10.00 bars"));
    EXPECT_TRUE(e->importButton()->isEnabled());
}

struct KeyCase {
    const char* name;
    bool endHandle; // Tab first: the keys move the end
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool snap;
    qint64 expected;
};

class LoopEditorKeys : public ::testing::TestWithParam<KeyCase> { };

// The start is typed at 0:00.140 (frame 6174), which snaps to the crossing at 6180; the end
// starts at the file's end, 88200. At 130 BPM a beat is 20354 frames; 10 ms is 441.
TEST_P(LoopEditorKeys, MoveTheChosenHandleAndSnapIt)
{
    const KeyCase& c = GetParam();
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    LoopEditor* e = app.open(Entry::PanelOption, 3, app.write(QStringLiteral("Sine.wav"), knownSine(2.0)));
    ASSERT_NE(e, nullptr);
    type(e->tempoBox(), QStringLiteral("130"));
    type(e->startBox(), QStringLiteral("0:00.140"));
    ASSERT_EQ(e->selection().start(), 6180);
    e->snapBox()->setChecked(c.snap);

    LoopSelectionView* view = e->waveform();
    view->setFocus();
    if (c.endHandle)
        QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(view->activeHandle(), c.endHandle ? LoopSelectionView::Handle::End : LoopSelectionView::Handle::Start);
    QTest::keyClick(view, c.key, c.modifiers);

    EXPECT_EQ(c.endHandle ? e->selection().end() : e->selection().start(), c.expected);
    EXPECT_EQ(c.endHandle ? e->selection().start() : e->selection().end(), c.endHandle ? 6180 : 88200)
        << "the other handle stays";
    // The boxes and the drawing follow the handles.
    EXPECT_EQ(e->startBox()->text(), TimeSpinBox::format(static_cast<double>(e->selection().start()) / kRate));
    EXPECT_EQ(view->start(), e->selection().start());
    EXPECT_EQ(view->end(), e->selection().end());
}

INSTANTIATE_TEST_SUITE_P(Keys, LoopEditorKeys,
    ::testing::Values(
        // 6180 + 441 = 6621: the crossing at 6768 is 147 away, the one left behind 441.
        KeyCase { "RightSnapsToTheNextCrossing", false, Qt::Key_Right, Qt::NoModifier, true, 6768 },
        // 6180 - 441 = 5739: 5592 is 147 away.
        KeyCase { "LeftSnapsToThePreviousCrossing", false, Qt::Key_Left, Qt::NoModifier, true, 5592 },
        KeyCase { "RightWithoutSnapMovesTenMilliseconds", false, Qt::Key_Right, Qt::NoModifier, false, 6621 },
        // 6180 + 20354 = 26534: 26760 is 226 away, 26172 is 362.
        KeyCase { "ShiftRightMovesABeat", false, Qt::Key_Right, Qt::ShiftModifier, true, 26760 },
        KeyCase { "ShiftRightWithoutSnap", false, Qt::Key_Right, Qt::ShiftModifier, false, 26534 },
        // 88200 - 441 = 87759: 87912 is 153 away, 87324 is 435.
        KeyCase { "TabThenLeftMovesTheEnd", true, Qt::Key_Left, Qt::NoModifier, true, 87912 },
        // 88200 - 20354 = 67846: 67920 is 74 away.
        KeyCase { "TabThenShiftLeftMovesTheEndABeat", true, Qt::Key_Left, Qt::ShiftModifier, true, 67920 }),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A tone of 37.5 Hz (a period of 1176 frames, crossings at 300 + 1176k): from the crossing at
// 6180, one 10 ms step right (6621) is nearest the crossing it left, and the next one (7356) is
// out of reach. The press still has to move the handle, each way.
TEST(LoopEditorLowTone, AKeyPressMovesTheHandleToTheNextCrossingEachWay)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    LoopEditor* e = app.open(Entry::PanelOption, 3, app.write(QStringLiteral("Low.wav"), knownSine(2.0, 1176)));
    ASSERT_NE(e, nullptr);
    type(e->startBox(), QStringLiteral("0:00.140"));
    ASSERT_EQ(e->selection().start(), 6180);
    LoopSelectionView* view = e->waveform();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(e->selection().start(), 7356);
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(e->selection().start(), 6180);
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(e->selection().start(), 5004);
}

// Times typed as m:ss.fff or as seconds, with and without the snap.
TEST(LoopEditor, TypedTimesPutTheHandles)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    LoopEditor* e = app.open(Entry::PanelOption, 3, app.write(QStringLiteral("Sine.wav"), knownSine(2.0)));
    ASSERT_NE(e, nullptr);
    struct Typed {
        bool end;
        const char* text;
        bool snap;
        qint64 expected;
    };
    const Typed cases[] = {
        { false, "0:00.140", true, 6180 }, { false, "0.5", false, 22050 },
        { true, "1.5", true, 66156 }, // 66150 is 6 before the crossing at 66156
        { true, "0:01.750", false, 77175 }, { false, "1:00.000", false, 22050 }, // beyond the file: the box refuses it
    };
    for (const Typed& t : cases) {
        SCOPED_TRACE(t.text);
        e->snapBox()->setChecked(t.snap);
        type(t.end ? static_cast<QAbstractSpinBox*>(e->endBox()) : e->startBox(), QString::fromLatin1(t.text));
        EXPECT_EQ(t.end ? e->selection().end() : e->selection().start(), t.expected);
    }
    EXPECT_EQ(e->lengthText(), QStringLiteral("Length 1.250 s"));
}

struct FitCase {
    const char* name;
    int beatsPerBar;
    int bars;
    qint64 expected; // frames from the start, at 120 BPM
};

class LoopEditorFit : public ::testing::TestWithParam<FitCase> { };

TEST_P(LoopEditorFit, FitsTheEndToBarsAtTheDetectedTempo)
{
    const FitCase& c = GetParam();
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    LoopEditor* e = app.open(Entry::PanelOption, 3, app.write(QStringLiteral("Clicks.wav"), clickTrack(120.0, 20.0)));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->tempo());
    ASSERT_NEAR(*e->tempo(), 120.0, 1e-6);
    type(e->beatsPerBarBox(), QString::number(c.beatsPerBar));
    type(e->barsBox(), QString::number(c.bars));
    QTest::mouseClick(e->fitButton(), Qt::LeftButton);
    EXPECT_EQ(e->selection().start(), 0);
    EXPECT_EQ(e->selection().end(), c.expected);
    EXPECT_TRUE(e->lengthText().endsWith(QStringLiteral("· %1.00 bars").arg(c.bars))) << e->lengthText().toStdString();
    EXPECT_TRUE(e->note().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Bars, LoopEditorFit,
    ::testing::Values(FitCase { "FourBarsOfFour", 4, 4, 352800 }, FitCase { "ThreeBarsOfThree", 3, 3, 198450 }),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Six minutes at 8 kHz: stretched from 120 to 30 BPM it would last 24 minutes, over the pedal's 21.
TEST(LoopEditor, AStretchOverTheLimitTurnsImportOffWithTheReason)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    std::vector<double> quiet(static_cast<size_t>(360 * 8000), 0.0);
    for (size_t n = 0; n < quiet.size(); n += 4000)
        quiet[n] = 0.5;
    LoopEditor* e = app.open(Entry::PanelOption, 3, app.write(QStringLiteral("Long.wav"), quiet, 8000));
    ASSERT_NE(e, nullptr);
    type(e->tempoBox(), QStringLiteral("120"));
    struct Stretch {
        const char* to;
        bool allowed;
        const char* reason; // what the reason says, in part
    };
    const Stretch cases[] = {
        { "30", false, "longer than the pedal's 21 minutes" },
        { "20", false, "more than 4 times either way" },
        { "fast", false, "must be a number above 0" },
        { "100", true, "" },
        { "", true, "" },
    };
    for (const Stretch& s : cases) {
        SCOPED_TRACE(s.to);
        e->stretchBox()->setText(QString::fromLatin1(s.to));
        EXPECT_EQ(e->importButton()->isEnabled(), s.allowed);
        EXPECT_TRUE(e->importBlockedReason().contains(QString::fromLatin1(s.reason)))
            << e->importBlockedReason().toStdString();
        EXPECT_EQ(e->importBlockedReason().isEmpty(), s.allowed);
    }
    // A click on the button that is off imports nothing.
    e->stretchBox()->setText(QStringLiteral("30"));
    QTest::mouseClick(e->importButton(), Qt::LeftButton);
    EXPECT_TRUE(app.idle());
    EXPECT_NE(app.editor(), nullptr);
}

// Stereo at 48 kHz, so the import converts. The bank receives what the core's conversion of the
// same selection writes (as `brumoctl import --start 0.5 --end 2.25` settles it), no more.
TEST(LoopEditor, ImportWritesExactlyTheSelection)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    std::vector<double> stereo;
    const std::vector<double> left = testsupport::sine(220.0, 0.4, 48000, 3.0);
    const std::vector<double> right = testsupport::sine(330.0, 0.3, 48000, 3.0);
    for (size_t n = 0; n < left.size(); ++n)
        stereo.insert(stereo.end(), { left[n], right[n] });
    const QString file = app.write(QStringLiteral("Pad.wav"), stereo, 48000, 2);
    LoopEditor* e = app.open(Entry::PanelOption, 3, file);
    ASSERT_NE(e, nullptr);
    type(e->startBox(), QStringLiteral("0.5"));
    type(e->endBox(), QStringLiteral("0:02.250"));
    const std::optional<AudioConverter::Shape> chosen = e->shape();
    ASSERT_TRUE(chosen);

    QTest::mouseClick(e->importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app.name(3) == QStringLiteral("Pad") && app.idle(); }, 20000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << "an empty bank is not asked about";
    EXPECT_EQ(app.editor(), nullptr) << "the editor closes once the import has started";

    std::optional<LoopShape::Selection> core = LoopShape::Selection::open(file);
    ASSERT_TRUE(core);
    ASSERT_TRUE(core->moveStart(std::llround(0.5 * 48000)));
    ASSERT_TRUE(core->moveEnd(std::llround(2.25 * 48000)));
    const std::optional<AudioConverter::Shape> shape = core->shape();
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->start, chosen->start);
    EXPECT_EQ(shape->end, chosen->end);
    AudioConverter::Options options;
    options.shape = shape;
    const QString expected = app.dir.filePath(QStringLiteral("expected.wav"));
    ASSERT_TRUE(AudioConverter::convert(file, expected, options).ok());
    const QByteArray written = readAll(app.bankFolder(3) + QStringLiteral("/LOOPER.WAV"));
    EXPECT_EQ(written.mid(44), readAll(expected).mid(44));
    EXPECT_NEAR((written.size() - 44) / 4.0, (shape->end - shape->start) * 44100.0 / 48000.0, 2.0);
}

// BANK1 holds "Bass Line": the editor's Import asks first; Cancel keeps the bank and the editor.
TEST(LoopEditor, ImportOverALoopAsksAndCancelKeepsBoth)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray before = readAll(app.bankFolder(1) + QStringLiteral("/LOOPER.WAV"));
    LoopEditor* e = app.open(Entry::RowMenu, 1, app.write(QStringLiteral("Sine.wav"), knownSine(1.0)));
    ASSERT_NE(e, nullptr);
    app.dialogs.alertAnswers.push_back(0);
    QTest::mouseClick(e->importButton(), Qt::LeftButton);
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    EXPECT_EQ(app.dialogs.alerts.first().messageText, QStringLiteral("Replace the loop in BANK1 ‘Bass Line’?"));
    EXPECT_EQ(app.dialogs.alerts.first().escapeButton, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.idle());
    EXPECT_EQ(app.editor(), e);
    EXPECT_EQ(readAll(app.bankFolder(1) + QStringLiteral("/LOOPER.WAV")), before);
}

TEST(LoopEditor, EscapeClosesItAndImportsNothing)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    const QString bank = app.bankFolder(3);
    LoopEditor* e = app.open(Entry::AltDrop, 3, app.write(QStringLiteral("Sine.wav"), knownSine(1.0)));
    ASSERT_NE(e, nullptr);
    type(e->startBox(), QStringLiteral("0.2"));
    e->waveform()->setFocus();
    QTest::keyClick(e->waveform(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return app.editor() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.idle());
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(bank + QStringLiteral("/LOOPER.WAV")));
    EXPECT_EQ(app.name(3), QString());
}

// Play with Repeat: the clocked output's tap hears the selection's frames, and across each seam
// the selection's last frame is followed at once by its first.
TEST(LoopEditor, PlayWithRepeatLoopsTheSelectionSampleExact)
{
    EditorWindow app;
    ASSERT_TRUE(app.connected());
    // Every sample differs from its neighbours: a sine plus a slow ramp.
    std::vector<double> samples = knownSine(1.0);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] += 0.4 * static_cast<double>(n) / kRate;
    const QString file = app.write(QStringLiteral("Ramp.wav"), samples);
    const std::vector<float> source = readFloats(file);
    LoopEditor* e = app.open(Entry::PanelOption, 3, file);
    ASSERT_NE(e, nullptr);
    e->snapBox()->setChecked(false);
    type(e->startBox(), QStringLiteral("0.1"));
    type(e->endBox(), QStringLiteral("0.4"));
    const qint64 start = 4410;
    const qint64 frames = 17640 - start;
    ASSERT_EQ(e->selection().start(), start);
    ASSERT_EQ(e->selection().end(), start + frames);
    ASSERT_TRUE(e->repeatBox()->isChecked()) << "Repeat is on at first";

    e->waveform()->setFocus();
    QTest::keyClick(e->waveform(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return e->isPlaying(); }, 10000)) << e->note().toStdString();
    std::vector<float> heard;
    app.clock.newest()->setSampleTap([&](const float* s, qint64 n, int channels) {
        ASSERT_EQ(channels, 1);
        heard.insert(heard.end(), s, s + n);
    });
    for (int ms = 0; ms < 700; ms += 37)
        app.clock.advance(37);

    ASSERT_GE(heard.size(), static_cast<size_t>(2 * frames + 10));
    for (size_t j = 0; j < heard.size(); ++j)
        ASSERT_EQ(heard[j], source[static_cast<size_t>(start) + j % static_cast<size_t>(frames)]) << "frame " << j;
    EXPECT_EQ(heard[static_cast<size_t>(frames) - 1], source[static_cast<size_t>(start + frames) - 1]);
    EXPECT_EQ(heard[static_cast<size_t>(frames)], source[static_cast<size_t>(start)]);
    EXPECT_EQ(e->player()->state(), LoopPlayer::Playing);

    QTest::keyClick(e->waveform(), Qt::Key_Space);
    EXPECT_FALSE(e->isPlaying());
}

} // namespace
