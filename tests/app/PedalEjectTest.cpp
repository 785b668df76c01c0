// Pedal → Eject in the window, on the demo pedal.
#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/BrumoDeviceView.h"
#include "app/EmptyTableHint.h"
#include "app/PedalWork.h"
#include "device/BankLock.h"
#include "platform/ScriptedDialogs.h"
#include "ui/BankTableView.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

QAction* ejectAction(DemoWindow& w)
{
    return w.window.findChild<QAction*>(QStringLiteral("ejectAction"));
}

TEST(PedalEject, CtrlJEjectsThePedalAndTheTableSaysItCanBeUnplugged)
{
    DemoWindow w;
    ASSERT_TRUE(w.connected());
    QAction* eject = ejectAction(w);
    ASSERT_TRUE(eject);
    EXPECT_TRUE(eject->isEnabled());
    const QString root = w.watcher.volume().root();

    QTest::keyClick(w.table(), Qt::Key_J, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 0; }));
    QLabel* hint = w.view()->emptyTableHint()->label();
    EXPECT_TRUE(testsupport::waitUntil([&] { return hint->text() == "You can unplug the pedal now."; }))
        << hint->text().toStdString();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(w.dialogs.alerts.isEmpty()) << w.dialogs.texts().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(w.view()->pedalWork()->isHeld());
    EXPECT_FALSE(eject->isEnabled());

    // Plugged in again: the banks come back and the notice has done its work.
    ASSERT_TRUE(QDir().rename(w.watcher.ejectedTo(), root));
    ASSERT_TRUE(w.connected());
    EXPECT_TRUE(eject->isEnabled());
    EXPECT_NE(hint->text(), "You can unplug the pedal now.");
}

// Work in the window holds the gate: Eject is off with its reason, and refused with it when
// run all the same. Work of another program on a bank refuses it with that bank's holder.
TEST(PedalEject, RefusedWithTheCauseWhileOtherWorkHoldsThePedal)
{
    DemoWindow w;
    ASSERT_TRUE(w.connected());
    QAction* eject = ejectAction(w);
    ASSERT_TRUE(eject);
    const QString root = w.watcher.volume().root();
    {
        PedalWork::Hold transfer = w.view()->pedalWork()->acquire(PedalWork::Kind::Transfer);
        ASSERT_TRUE(transfer);
        EXPECT_FALSE(eject->isEnabled());
        EXPECT_EQ(eject->toolTip(), PedalWork::reasonFor(PedalWork::Kind::Transfer));
        eject->trigger(); // disabled: nothing
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.dialogs.alerts.isEmpty());
        EXPECT_TRUE(QFileInfo(root).isDir());
    }
    EXPECT_TRUE(eject->isEnabled());

    BankLock other(root, QStringLiteral("BANK3"));
    ASSERT_TRUE(other.acquire(0));
    eject->trigger();
    ASSERT_EQ(w.dialogs.alerts.size(), 1);
    EXPECT_TRUE(w.dialogs.texts().constFirst().startsWith("The pedal is busy: BANK3 is in use by "))
        << w.dialogs.texts().constFirst().toStdString();
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(w.rows(), 11);
    EXPECT_FALSE(w.view()->pedalWork()->isHeld());
}

// The button beside the logo follows Pedal → Eject: on with its own tooltip while the pedal is
// free, off with the gate's reason while work holds it, hidden once the pedal has gone; a click
// ejects as Ctrl+J does.
TEST(PedalEject, TheButtonBesideTheLogoFollowsTheMenuEntry)
{
    DemoWindow w;
    QToolButton* button = w.view()->ejectButton();
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isVisible()) << "no pedal yet";
    ASSERT_TRUE(w.connected());
    QAction* eject = ejectAction(w);
    ASSERT_TRUE(eject);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Eject the pedal (Ctrl+J)"));
    EXPECT_FALSE(button->icon().isNull());
    {
        PedalWork::Hold library = w.view()->pedalWork()->acquire(PedalWork::Kind::Library);
        ASSERT_TRUE(library);
        EXPECT_EQ(button->isEnabled(), eject->isEnabled());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), PedalWork::reasonFor(PedalWork::Kind::Library));
        EXPECT_TRUE(button->isVisible());
    }
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Eject the pedal (Ctrl+J)"));

    const QString root = w.watcher.volume().root();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(eject->isEnabled());
    EXPECT_FALSE(button->isVisible());
    // Hidden, it keeps its room: the logo stays where it was.
    EXPECT_TRUE(button->sizePolicy().retainSizeWhenHidden());
}

} // namespace
