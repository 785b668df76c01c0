// The window at its smallest, at scale 1 and at scale 2 (in a process of its own, since the
// scale is read once, when the application starts): nothing lies over anything else and the
// progress slider keeps room to be dragged while a loop plays and the transport's caption
// takes its share of the row.
#include "DemoWindow.h"
#include "app/DeviceViewCompanions.h"
#include "app/LevelsDetails.h"
#include "app/WaveformPanel.h"
#include "ui/MyCustomSlider.h"
#include "ui/WaveformView.h"

#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const char* const kChildScaleVariable = "BRUMO_LAYOUT_CHILD_SCALE";

// A widget's frame in the device view's coordinates.
QRect inView(const QWidget* w, const QWidget* view)
{
    return QRect(w->mapTo(view, QPoint(0, 0)), w->size());
}

int handleWidth(QSlider* slider)
{
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider).width();
}

// Everything the layout must keep apart, checked on the window at its minimum size with a loop
// playing and a firmware transfer's bar shown. Failures are told through gtest in the process
// that runs it.
void checkTheSmallestWindow()
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    app.putLoop(3, 30.0);
    app.window.resize(1, 1); // as small as the window lets itself be made
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 1));
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    app.clock.advance(2000);
    emit app.center.updateBarProgress(3, 40);
    QCoreApplication::processEvents();
    BrumoDeviceView* view = app.view();
    ASSERT_EQ(app.window.size(), app.window.minimumSize());
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    SCOPED_TRACE("scale " + scale.toStdString() + ", window " + std::to_string(app.window.width()) + "x"
        + std::to_string(app.window.height()));

    // The progress slider: several times its handle, with the bank and the length beside it.
    QSlider* slider = view->slider();
    EXPECT_GE(slider->width(), 4 * handleWidth(slider)) << "slider " << slider->width();

    // The levels lines, each a caption and a value, one under the other.
    const LevelsDetails* levels = view->companions()->levels();
    QList<QLabel*> lines = levels->panel()->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 6);
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_FALSE(inView(lines[i], view).isEmpty());
        for (int j = i + 1; j < lines.size(); ++j)
            EXPECT_FALSE(inView(lines[i], view).intersects(inView(lines[j], view)))
                << lines[i]->text().toStdString() << " over " << lines[j]->text().toStdString();
    }
    // The sidebar's contents stay inside the sidebar and apart from one another.
    QWidget* sidebar = view->findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_TRUE(sidebar);
    QList<QWidget*> parts;
    for (const char* name : { "LOGOImage", "ejectButton", "firmwareCaption", "firmwareVersion", "serialCaption",
             "serialNo", "actionsCaption", "importButton", "exportButton", "levelsDetails", "UpgradeButton" })
        parts.append(view->findChild<QWidget*>(QLatin1String(name)));
    for (int i = 0; i < parts.size(); ++i) {
        ASSERT_TRUE(parts[i]);
        EXPECT_TRUE(inView(sidebar, view).contains(inView(parts[i], view))) << parts[i]->objectName().toStdString();
        for (int j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(inView(parts[i], view).intersects(inView(parts[j], view)))
                << parts[i]->objectName().toStdString() << " over " << parts[j]->objectName().toStdString();
    }

    // The firmware bar has a place of its own: not over the overview, the sidebar or the table.
    QWidget* bar = view->gressIndicBGView();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    const WaveformView* waveform = view->companions()->waveform()->waveform();
    for (const QWidget* other : { static_cast<const QWidget*>(waveform), static_cast<const QWidget*>(sidebar),
             static_cast<const QWidget*>(app.table()), static_cast<const QWidget*>(slider) })
        EXPECT_FALSE(inView(bar, view).intersects(inView(other, view))) << other->objectName().toStdString();
    EXPECT_TRUE(view->rect().contains(inView(bar, view)));
}

TEST(WindowLayout, AtItsMinimumSizeNothingLiesOverAnything)
{
    checkTheSmallestWindow();
}

TEST(WindowLayout, AtScaleTwoNothingLiesOverAnything)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QLatin1String(kChildScaleVariable), QStringLiteral("2"));
    // The child runs its one case whole, whichever shard of the suite this process is.
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=WindowLayoutChild.TheSmallestWindow") });
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

// Run by the case above in a process started at scale 2; skipped otherwise.
TEST(WindowLayoutChild, TheSmallestWindow)
{
    if (qEnvironmentVariableIsEmpty(kChildScaleVariable))
        GTEST_SKIP() << "runs in a process of its own";
    checkTheSmallestWindow();
}

} // namespace
