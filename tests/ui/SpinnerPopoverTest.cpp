/*
 * Tests a popover that shows a spinner beside a table and posts a notification when its opening
 * animation ends, the sign for the work to begin. The fixture joins window, table, content and
 * notification centre; tests then call showRelativeTo and either wait for the post or read the
 * geometry. Opening is shortened to 60 ms to keep waits brief, except where a test has to catch
 * the popover still opening.
 */
#include "ui/SpinnerPopover.h"

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "ui/ContentViewController.h"
#include "ui/SpinnerView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A window with a table stand-in at a chosen place.
struct Fixture {
    QWidget window;
    QWidget* table = new QWidget(&window);
    NotificationCenter center;
    // Has no parent, so the destructor deletes it; table belongs to the window.
    ContentViewController* content = new ContentViewController;
    SpinnerPopover popover { content, &center };

    explicit Fixture(const QRect& tableGeometry = QRect(300, 50, 400, 400), QSize windowSize = { 760, 520 })
    {
        window.resize(windowSize);
        table->setGeometry(tableGeometry);
        window.show();
        // Lets the show and resize events through, so the popover is placed against settled
        // geometry.
        QCoreApplication::processEvents();
        popover.setAnimationDuration(60);
    }
    ~Fixture() { delete content; }
};

TEST(ContentViewController, SpinnerTakesThePopoverSettings)
{
    ContentViewController c;
    SpinnerView* s = c.spinner();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lineLength(), 15.0);
    EXPECT_EQ(s->lineWidth(), 1.0);
    EXPECT_EQ(s->numberOfLines(), 12);
    EXPECT_EQ(s->innerMargin(), 12.0);
    EXPECT_EQ(s->color(), ContentViewController::spinnerColor());
    EXPECT_DOUBLE_EQ(s->turnSeconds(), 0.6);
    EXPECT_TRUE(s->isAnimating());
    EXPECT_GE(c.view()->width(), s->width());

    c.setProgress(42);
    EXPECT_EQ(c.progressLabel()->text(), QStringLiteral("42%"));
    // Values above 100 are clamped, so 140 reads back as 100.
    c.setProgress(140);
    EXPECT_EQ(c.progress(), 100);
}

TEST(SpinnerView, StepsOneLineAtATime)
{
    QWidget host;
    SpinnerView* s = new SpinnerView(&host);
    s->setNumberOfLines(12);
    s->setTurnSeconds(0.6);
    host.show();
    const int start = s->currentStep();
    // One turn of 0.6 s over 12 lines is 50 ms a step, so 2000 ms is ample. The change has to be
    // seen within one step for the next check to hold.
    ASSERT_TRUE(testsupport::waitUntil([&] { return s->currentStep() != start; }, 2000));
    // The modulo covers the wrap from step 11 back to 0.
    EXPECT_EQ(s->currentStep(), (start + 1) % 12);
    s->stopAnimation();
    EXPECT_FALSE(s->isVisible()) << "hidden when stopped";
}

TEST(SpinnerPopover, PostsItsNotificationOnlyWhenTheOpeningAnimationHasFinished)
{
    Fixture f;
    int posts = 0;
    // Both flags start at the wrong value, so they pass only if the slot really set them.
    bool animatingAtPost = true;
    bool contentVisibleAtPost = false;
    // The state is read inside the slot, because by the time the wait ends it may have changed.
    QObject::connect(&f.center, &NotificationCenter::SpinProgressIndicatorAnimationStop, [&] {
        ++posts;
        animatingAtPost = f.popover.isAnimating();
        contentVisibleAtPost = f.content->view()->isVisible();
    });

    f.popover.showRelativeTo(f.table);
    EXPECT_TRUE(f.popover.isAnimating());
    EXPECT_EQ(posts, 0) << "nothing while the popover opens";

    ASSERT_TRUE(testsupport::waitUntil([&] { return posts > 0; }, 3000));
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(animatingAtPost);
    EXPECT_TRUE(contentVisibleAtPost) << "the popover is fully shown when the work starts";

    // One more round of events would deliver a second, queued post.
    QCoreApplication::processEvents();
    EXPECT_EQ(posts, 1) << "posted once";
}

TEST(SpinnerPopover, StandsLeftOfTheTableCentredWithItsArrowTowardsIt)
{
    Fixture f;
    f.popover.showRelativeTo(f.table);
    EXPECT_EQ(f.popover.edge(), SpinnerPopover::Edge::Left);
    const QRect g = f.popover.geometry();
    EXPECT_LT(g.right(), f.table->geometry().left());
    EXPECT_NEAR(g.center().y(), f.table->geometry().center().y(), 1);
    // The tip stops short of the table by Gap, measured from the table's left edge at 300.
    EXPECT_NEAR(f.popover.arrowTip().x(), f.table->geometry().left() - SpinnerPopover::Gap, 1);

    // It follows the table.
    f.table->move(320, 80);
    // The popover learns of the move through events. Its right edge is then compared with the new
    // left edge, 320.
    QCoreApplication::processEvents();
    EXPECT_NEAR(f.popover.geometry().center().y(), f.table->geometry().center().y(), 1);
    EXPECT_LT(f.popover.geometry().right(), 320);
}

struct PlacementCase {
    const char* name;
    QRect table;
    SpinnerPopover::Edge expected;
};

class SpinnerPlacement : public ::testing::TestWithParam<PlacementCase> { };

TEST_P(SpinnerPlacement, FallsBackWhenTheLeftSideHasNoRoom)
{
    Fixture f(GetParam().table);
    f.popover.showRelativeTo(f.table);
    EXPECT_EQ(f.popover.edge(), GetParam().expected);
    EXPECT_TRUE(f.window.rect().contains(f.popover.geometry())) << "kept inside the window";
    // Only the Left and Right cases must keep clear of the table; above and below, an overlap is
    // not checked.
    EXPECT_FALSE(f.popover.geometry().intersects(f.table->geometry())
        && GetParam().expected != SpinnerPopover::Edge::Bottom && GetParam().expected != SpinnerPopover::Edge::Top);
}

// The window is 760 by 520. A table at 10 leaves no room on the left: 300 wide, it has 450 free on
// its right; 700 wide, it has only 50, and the larger of the spaces above and below wins. From 20
// to 220 that is 300 below against 20 above, and from 300 to 500 the reverse.
INSTANTIATE_TEST_SUITE_P(Sides, SpinnerPlacement,
    ::testing::Values(PlacementCase { "RoomOnTheLeft", QRect(300, 50, 300, 400), SpinnerPopover::Edge::Left },
        PlacementCase { "OppositeSide", QRect(10, 50, 300, 400), SpinnerPopover::Edge::Right },
        PlacementCase { "BelowHasMoreRoom", QRect(10, 20, 700, 200), SpinnerPopover::Edge::Bottom },
        PlacementCase { "AboveHasMoreRoom", QRect(10, 300, 700, 200), SpinnerPopover::Edge::Top }),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(SpinnerPopover, EscapeClosesItAndTheLaterCloseRequestDoesNothing)
{
    Fixture f;
    int closes = 0;
    int posts = 0;
    QObject::connect(&f.popover, &SpinnerPopover::didClose, [&] { ++closes; });
    QObject::connect(&f.center, &NotificationCenter::SpinProgressIndicatorAnimationStop, [&] { ++posts; });
    f.popover.showRelativeTo(f.table);
    // Waits for the opening to finish, so that Escape meets a fully open popover.
    ASSERT_TRUE(testsupport::waitUntil([&] { return posts == 1; }, 3000));

    f.window.activateWindow();
    QTest::keyClick(&f.popover, Qt::Key_Escape);
    EXPECT_FALSE(f.popover.isShown());
    EXPECT_FALSE(f.popover.isVisible());
    EXPECT_EQ(closes, 1);

    f.popover.closePopover(); // the work's ending
    EXPECT_EQ(closes, 1);
}

TEST(SpinnerPopover, ClosingWhileItOpensStillLetsTheWorkStart)
{
    Fixture f;
    int posts = 0;
    QObject::connect(&f.center, &NotificationCenter::SpinProgressIndicatorAnimationStop, [&] { ++posts; });
    // Long enough that the animation is surely still running when the popover is closed.
    f.popover.setAnimationDuration(5000);
    f.popover.showRelativeTo(f.table);
    ASSERT_TRUE(f.popover.isAnimating());
    f.popover.closePopover();
    // Checked without running the event loop, so closePopover itself must post. Otherwise work
    // waiting for the notification would not begin.
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(f.popover.isVisible());
}

TEST(SpinnerPopover, LosingFocusDoesNotCloseIt)
{
    Fixture f;
    f.popover.showRelativeTo(f.table);
    QWidget other;
    other.show();
    // Another window takes the activation, which would close an ordinary Qt popup.
    other.activateWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.popover.isShown());
    EXPECT_TRUE(f.popover.isVisible());
}

} // namespace
