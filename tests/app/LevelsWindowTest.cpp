#include "DemoWindow.h"
#include "app/DeviceViewCompanions.h"
#include "app/LevelsDetails.h"
#include "app/TransferNotes.h"
#include "audio/LoopAnalysis.h"
#include "audio/LoopLevelsCache.h"
#include "device/BankLevels.h"
#include "transfer/TrackTransfer.h"
#include "ui/NewBGColorButton.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

LevelsDetails* details(DemoWindow& w)
{
    return w.view()->companions() ? w.view()->companions()->levels() : nullptr;
}

// The selected bank's levels appear once the background pass has measured its loop; an empty
// bank shows none; a loop replaced on the pedal is measured again after the rescan.
TEST(LevelsWindow, TheSelectedBanksLevelsAreMeasuredInTheBackground)
{
    DemoWindow w;
    ASSERT_TRUE(w.connected());
    LevelsDetails* levels = details(w);
    ASSERT_TRUE(levels);
    ASSERT_TRUE(levels->panel()->isVisibleTo(&w.window));

    QTest::mouseClick(w.table()->viewport(), Qt::LeftButton, {}, w.cell(0));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return levels->peakValue()->text().endsWith(QStringLiteral("dBFS")); }, 15000))
        << levels->text().toStdString();
    EXPECT_TRUE(levels->loudnessValue()->text().endsWith(QStringLiteral("LUFS"))) << levels->text().toStdString();
    EXPECT_FALSE(levels->text().contains(QStringLiteral("nan"), Qt::CaseInsensitive));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !levels->levels()->isBusy(); }, 15000));

    // An empty bank has no levels.
    QTest::mouseClick(w.table()->viewport(), Qt::LeftButton, {}, w.cell(3));
    EXPECT_EQ(levels->peakValue()->text(), QStringLiteral("—"));

    // A silent loop put into it: measured after the rescan, and shown as silence, not NaN.
    const int measuredBefore = levels->levels()->measuredCount();
    ASSERT_TRUE(testsupport::writeSound(w.bankFolder(3) + QStringLiteral("/LOOPER.WAV"),
        SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, std::vector<double>(44100, 0.0)));
    emit w.center.getModleNotification();
    ASSERT_TRUE(testsupport::waitUntil([&] { return levels->peakValue()->text() == QStringLiteral("−∞ dBFS"); }, 15000))
        << levels->text().toStdString();
    EXPECT_EQ(levels->loudnessValue()->text(), QStringLiteral("−∞ LUFS"));
    EXPECT_EQ(levels->tempoValue()->text(), QStringLiteral("no beat found"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !levels->levels()->isBusy(); }, 15000));
    EXPECT_EQ(levels->levels()->measuredCount(), measuredBefore + 1) << "only the new loop is read again";

    // A rescan with nothing changed reads no loop again.
    emit w.center.getModleNotification();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !levels->levels()->isBusy(); }, 15000));
    EXPECT_EQ(levels->levels()->measuredCount(), measuredBefore + 1);
}

// The demo's metronome bar is found at 100 BPM, one bar; ×2 and ÷2 correct it where it is
// shown, the correction is kept in the shared cache for brumoctl, and tapping sets a tempo.
TEST(LevelsWindow, TheTempoIsShownInBarsAndCorrectedWhereItIsShown)
{
    DemoWindow w;
    ASSERT_TRUE(w.connected());
    LevelsDetails* levels = details(w);
    ASSERT_TRUE(levels);
    QTest::mouseClick(w.table()->viewport(), Qt::LeftButton, {}, w.cell(7));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return levels->tempoValue()->text() == QStringLiteral("1 bar · 100 BPM"); }, 20000))
        << levels->text().toStdString();
    EXPECT_TRUE(levels->doubleButton()->isEnabled());
    EXPECT_TRUE(levels->halveButton()->isEnabled());

    QTest::mouseClick(levels->doubleButton(), Qt::LeftButton);
    EXPECT_EQ(levels->tempoValue()->text(), QStringLiteral("2 bars · 200 BPM"));
    QTest::mouseClick(levels->halveButton(), Qt::LeftButton);
    QTest::mouseClick(levels->halveButton(), Qt::LeftButton);
    EXPECT_EQ(levels->tempoValue()->text(), QStringLiteral("50 BPM")) << "half a bar is no bar count";
    EXPECT_EQ(levels->tempoValue()->toolTip(), QStringLiteral("The tempo you set"));

    const QString loop = w.bankFolder(7) + QStringLiteral("/LOOPER.WAV");
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            LoopLevelsCache other(LoopLevelsCache::defaultFilePath());
            other.load();
            const auto known = other.lookup(loop);
            return known && known->tempoCorrected && known->bpm == std::optional<double>(50.0);
        },
        15000))
        << "kept for brumoctl and the next start";

    // Three taps about 0.6 s apart: about 100 BPM, fitted to the bar when the taps were even.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            QTest::qWait(600);
        QTest::keyClick(&w.window, Qt::Key_T);
    }
    const QRegularExpressionMatch bpm
        = QRegularExpression(QStringLiteral("([0-9.]+) BPM$")).match(levels->tempoValue()->text());
    ASSERT_TRUE(bpm.hasMatch()) << levels->tempoValue()->text().toStdString();
    EXPECT_NEAR(bpm.captured(1).toDouble(), 100.0, 15.0) << levels->tempoValue()->text().toStdString();

    // An empty bank: nothing to correct.
    QTest::mouseClick(w.table()->viewport(), Qt::LeftButton, {}, w.cell(3));
    EXPECT_FALSE(levels->doubleButton()->isEnabled());
    EXPECT_FALSE(levels->tapButton()->isEnabled());
}

// The import panel offers the normalising import as a check box, remembered in the store; an
// import with it on reaches the target loudness.
TEST(LevelsWindow, ImportNormalisesWhenTheOptionIsOn)
{
    DemoWindow w;
    ASSERT_TRUE(w.connected());
    const QString source = w.dir.filePath(QStringLiteral("Quiet.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, testsupport::sine(440.0, 0.02, 48000, 5.0)));

    QTest::mouseClick(w.table()->viewport(), Qt::LeftButton, {}, w.cell(5));
    w.dialogs.panelAnswers.push_back({ false, {} });
    QTest::mouseClick(w.view()->importButton(), Qt::LeftButton);
    ASSERT_EQ(w.dialogs.openPanels.size(), 1);
    // Normalise first, then the loop editor's way in.
    ASSERT_EQ(w.dialogs.openPanels.last().options.size(), 2);
    EXPECT_EQ(w.dialogs.openPanels.last().options.last().label, QStringLiteral("Edit before import…"));
    const Dialogs::CheckOption& option = w.dialogs.openPanels.last().options.first();
    EXPECT_EQ(option.label, QStringLiteral("Normalise loudness to −14 LUFS"));
    EXPECT_FALSE(option.checked) << "off by default";
    // The panel's title carries the target while the box is on.
    EXPECT_EQ(option.titleWhenChecked, QStringLiteral("Normalise to −14 LUFS"));
    EXPECT_EQ(Dialogs::titleWith(w.dialogs.openPanels.last().title, w.dialogs.openPanels.last().options),
        w.dialogs.openPanels.last().title);
    option.toggled(true);
    EXPECT_TRUE(w.settings.value(TrackTransfer::kNormalizeKey).toBool());

    w.dialogs.panelAnswers.push_back({ true, source });
    QTest::mouseClick(w.view()->importButton(), Qt::LeftButton);
    ASSERT_EQ(w.dialogs.openPanels.size(), 2);
    EXPECT_TRUE(w.dialogs.openPanels.last().options.first().checked) << "remembered";
    EXPECT_EQ(Dialogs::titleWith(w.dialogs.openPanels.last().title, w.dialogs.openPanels.last().options),
        QStringLiteral("Import into BANK5 — Normalise to −14 LUFS"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return w.table()->model()->index(5, 0).data().toString() == QStringLiteral("Quiet"); }, 20000))
        << w.dialogs.texts().join(u'|').toStdString();
    const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(w.bankFolder(5) + QStringLiteral("/LOOPER.WAV"));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_NEAR(r.levels.loudnessLufs, -14.0, 0.5);
    // The note after the import says the level reached: this plain sine reaches the target.
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.view()->companions()->notes()->note() != nullptr; }));
    EXPECT_EQ(w.view()->companions()->notes()->note()->text(),
        QStringLiteral("Imported ‘Quiet’ into BANK5 · Normalised to −14 LUFS."));
}

} // namespace
