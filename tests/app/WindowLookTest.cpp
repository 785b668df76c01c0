// The look, measured on rendered pixels: every text checked keeps WCAG AA contrast (4.5:1)
// against what it stands on, the message box wears the application's colours, and one font
// family serves throughout.
#include "DemoWindow.h"
#include "RenderedContrast.h"
#include "ui/ColorTextFieldCell.h"
#include "ui/NewBGColorButton.h"

#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Gives the rectangle of w in the coordinates of in, which has to be an ancestor of w for mapTo.
// One pixel is taken off each side so that the widget's outermost edge does not count in the
// contrast.
QRect areaOf(QWidget* w, QWidget* in)
{
    return QRect(w->mapTo(in, QPoint(0, 0)), w->size()).adjusted(1, 1, -1, -1);
}

TEST(WindowLook, TextsKeepAaContrastOnTheirBackgrounds)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    QWidget* root = app.view();
    const QImage shot = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The rectangles from areaOf are in logical pixels and the picture is in device pixels. At
    // scale 2 they would point at the wrong places, so the test stops here.
    ASSERT_EQ(shot.size(), root->size()) << "rendered at scale 1";
    struct Control {
        const char* name;
        QWidget* widget;
    };
    const Control controls[] = {
        { "Import", app.view()->importButton() },
        { "Export", app.view()->exportButton() },
        { "Upgrade", app.view()->UpgradeButton() },
        { "time label", app.view()->label() },
        { "banks hint", root->findChild<QLabel*>(QStringLiteral("banksHint")) },
        { "firmware caption", root->findChild<QLabel*>(QStringLiteral("firmwareCaption")) },
        { "table header", app.table()->horizontalHeader() },
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        // findChild gives null when no label has that object name, and areaOf would dereference
        // it.
        ASSERT_TRUE(c.widget);
        EXPECT_GE(renderedContrast(shot, areaOf(c.widget, root)), 4.5);
    }

    // The hint in the empty table.
    app.watcher.unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.rows() == 0; }));
    QCoreApplication::processEvents();
    QLabel* hint = app.view()->emptyHint();
    ASSERT_TRUE(hint->isVisible());
    const QImage empty = app.table()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The hint covers far more than its words, so a 24-pixel band about its middle is measured: a
    // height of 300 gives rows 138 to 161. The band is used on the viewport's picture, so hint and
    // viewport must share their origin.
    const QRect textBand(0, hint->height() / 2 - 12, hint->width(), 24);
    EXPECT_GE(renderedContrast(empty, textBand), 4.5);
}

TEST(WindowLook, MessageBoxWearsTheApplicationsColours)
{
    DemoWindow app;
    QMessageBox box(&app.window);
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("Please select a folder."));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.show();
    QCoreApplication::processEvents();
    const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(shot.pixel(2, 2)), AppLook::panel()) << "not the light default";
    QLabel* text = nullptr;
    for (QLabel* l : box.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Please select a folder."))
            text = l;
    // A message box has other labels, such as its icon's, so the right one is found by its text.
    ASSERT_TRUE(text);
    EXPECT_GE(renderedContrast(shot, areaOf(text, &box)), 4.5);
    QWidget* ok = box.buttons().first();
    // With the pixel areaOf takes off, four pixels go from each side, which keeps the button's
    // border out of the measurement.
    EXPECT_GE(renderedContrast(shot, areaOf(ok, &box).adjusted(3, 3, -3, -3)), 4.5);
}

TEST(WindowLook, OneFontFamilyThroughout)
{
    const QString family = QGuiApplication::font().family();
    EXPECT_EQ(NewBGColorButton::titleFont().family(), family);
    EXPECT_EQ(ColorTextFieldCell::titleFont().family(), family);
}

} // namespace
