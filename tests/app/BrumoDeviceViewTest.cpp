/*
 * Builds the main device view against null, scripted and simulated services, then checks what it
 * shows: button presets, rendered colours, the empty table, logo, firmware fields and progress
 * overlay. The tests drive the view through the signals of the notification center and read its
 * widgets straight after, so those reactions have to happen synchronously. Each test makes its own
 * fixture, and so starts from a fresh view and a fresh resource folder.
 */
#include "app/BrumoDeviceView.h"

#include "TestSupport.h"
#include "device/ConnectionState.h"
#include "platform/NotificationCenter.h"
#include "platform/NullDiskWatcher.h"
#include "platform/NullHidLink.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "platform/sim/ClockedAudioOutput.h"
#include "ui/BankTableView.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Member order matters: the view holds on to services declared above it, so it is constructed last
// and destroyed first.
struct Fixture {
    QTemporaryDir resources;
    NotificationCenter center;
    ConnectionState state;
    ScriptedDialogs dialogs;
    AudioClock clock;
    QSettings settings;
    RecordingUrlOpener urls;
    NullDiskWatcher watcher;
    NullHidLink hid;
    BrumoDeviceView view { AppServices { settings, center, state, dialogs, *TimerFactory::system(), urls, watcher, hid,
        clock.factory(), {}, { resources.filePath(QStringLiteral("documents")), resources.path() } } };

    Fixture()
    {
        // The logos have to be on disk before the view is set up, because the first logo is
        // expected without any notification. Blue is the generic logo and red the one for Brumo+,
        // so a single pixel tells which was loaded.
        QDir().mkpath(resources.filePath(QStringLiteral("device/Brumo+")));
        solidPng(resources.filePath(QStringLiteral("device/AllImageLogo.png")), Qt::blue);
        solidPng(resources.filePath(QStringLiteral("device/Brumo+/Logo.png")), Qt::red);
        view.setViewInformartion();
        view.resize(980, 640);
        view.show();
        // Delivers the pending show and layout events, so that sizes and positions are real when a
        // test reads them.
        QCoreApplication::processEvents();
    }
    static void solidPng(const QString& path, const QColor& c)
    {
        QImage img(40, 20, QImage::Format_ARGB32);
        img.fill(c);
        img.save(path);
    }
    // With no pixmap this returns an invalid colour, which equals neither red nor blue, so a
    // missing logo fails the comparison instead of crashing.
    QColor logoCentre() const
    {
        const QPixmap p = view.LOGOImage()->pixmap();
        return p.isNull() ? QColor() : p.toImage().pixelColor(p.width() / 2, p.height() / 2);
    }
};

TEST(BrumoDeviceView, ActionButtonsGetTheirPresets)
{
    Fixture f;
    struct Expect {
        NewBGColorButton* button;
        const char* title;
        QColor titleColor;
        QColor background;
        int radius;
        bool changeColor;
    };
    const Expect expected[] = {
        { f.view.UpgradeButton(), "Upgrade", QColor(29, 14, 41), QColor(235, 227, 56), 8, false },
        { f.view.importButton(), "Import", QColor(117, 109, 123), QColor(Qt::transparent), 0, true },
        { f.view.exportButton(), "Export", QColor(117, 109, 123), QColor(Qt::transparent), 0, true },
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.title);
        // Stops the test here on a null button, before the lines below dereference it.
        ASSERT_NE(e.button, nullptr);
        EXPECT_EQ(e.button->titleString().value_or(QString()), QLatin1String(e.title));
        EXPECT_EQ(e.button->text(), QLatin1String(e.title));
        EXPECT_EQ(e.button->titleColor(), e.titleColor);
        // Compared as rgba() values because QColor's own equality also looks at how a colour is
        // specified, not just at its channels.
        EXPECT_EQ(e.button->colorBG().rgba(), e.background.rgba());
        EXPECT_EQ(e.button->colorCornerRadius(), e.radius);
        EXPECT_EQ(e.button->isChangeColor(), e.changeColor);
        EXPECT_FALSE(e.button->isCheckable()) << "momentary push-in";
    }
}

TEST(BrumoDeviceView, RenderedButtonsShowTheirColoursAndHover)
{
    Fixture f;
    // Grabs the whole view and cuts the widget's rectangle out of it, so a transparent button is
    // seen over what really lies behind it. mapTo() gives the widget's place in view coordinates
    // even when it is nested deeper.
    auto region = [&](QWidget* w) {
        return f.view.grab()
            .toImage()
            .convertToFormat(QImage::Format_ARGB32)
            .copy(QRect(w->mapTo(&f.view, QPoint(0, 0)), w->size()));
    };
    const QImage upgrade = region(f.view.UpgradeButton());
    // The middle of the second pixel row lies on the background, above the title and away from the
    // corners. The pixel at 0,0 falls outside the curve of radius 8.
    EXPECT_EQ(upgrade.pixelColor(upgrade.width() / 2, 1), QColor(235, 227, 56));
    EXPECT_NE(upgrade.pixelColor(0, 0), QColor(235, 227, 56)) << "rounded corner";

    NewBGColorButton* import = f.view.importButton();
    // The enter event is sent by hand, so the result does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), import->mapToGlobal(QPointF(3, 3)));
    QCoreApplication::sendEvent(import, &enter);
    EXPECT_EQ(import->cursor().shape(), Qt::PointingHandCursor);
    QImage hovered = region(import);
    // Counts the pixels that match the hover colour exactly. Antialiased edges blend into other
    // shades and are not counted, hence the low threshold of more than five.
    int yellow = 0;
    for (int y = 0; y < hovered.height(); ++y)
        for (int x = 0; x < hovered.width(); ++x)
            yellow += hovered.pixelColor(x, y) == QColor(235, 227, 56);
    EXPECT_GT(yellow, 5);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(import, &leave);
    EXPECT_EQ(import->cursor().shape(), Qt::ArrowCursor);
}

TEST(BrumoDeviceView, PaintsItsBackgroundDarkViolet)
{
    Fixture f;
    QImage img(f.view.size(), QImage::Format_ARGB32);
    // White first, so that any pixel the view leaves unpainted shows up in the comparison.
    img.fill(Qt::white);
    // Passing DrawWindowBackground without DrawChildren keeps child widgets from covering the
    // sampled corners.
    f.view.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    EXPECT_EQ(img.pixelColor(5, 5), QColor(29, 14, 41));
    EXPECT_EQ(img.pixelColor(img.width() - 3, img.height() - 3), QColor(29, 14, 41));
}

TEST(BrumoDeviceView, StartsWithAnEmptyBankTableOfThreeColumns)
{
    Fixture f;
    QAbstractItemModel* model = f.view.tableView()->model();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    // Comparing whole lists checks the number of columns and their order along with the names.
    EXPECT_EQ(headers, (QStringList { QStringLiteral("Name"), QStringLiteral("Duration"), QStringLiteral("Code") }));
    EXPECT_TRUE(f.view.modelStr.isEmpty());
}

TEST(BrumoDeviceView, TransportControlsStartAsTheLayoutSays)
{
    Fixture f;
    EXPECT_EQ(f.view.sliderVolume()->minimum(), 0);
    EXPECT_EQ(f.view.sliderVolume()->maximum(), 100);
    EXPECT_EQ(f.view.sliderVolume()->value(), 50);
    EXPECT_TRUE(f.view.VolumeButton()->isCheckable());
    EXPECT_TRUE(f.view.VolumeButton()->isChecked()) << "on = sound";
    EXPECT_EQ(f.view.pauseButton()->property("tag").toInt(), 100) << "not playing";
    EXPECT_NE(f.view.stopButton(), nullptr);
    // The cast gives null for a slider of another class, so this checks the type as well as the
    // presence.
    EXPECT_NE(qobject_cast<MyCustomSlider*>(f.view.slider()), nullptr);
}

TEST(BrumoDeviceView, LogoFollowsTheConnectedModel)
{
    Fixture f;
    EXPECT_EQ(f.logoCentre(), QColor(Qt::blue)) << "generic logo before any pedal";

    f.state.setDADeviceModel(QStringLiteral("Brumo+"));
    // The test sets the model and then emits, since the notification is what makes the view look
    // at the state again.
    emit f.center.updateLogoImage();
    EXPECT_EQ(f.logoCentre(), QColor(Qt::red));

    // There is no folder for this model under device, so the lookup has to fall back to the
    // generic logo.
    f.state.setDADeviceModel(QStringLiteral("Unknown"));
    emit f.center.updateLogoImage();
    EXPECT_EQ(f.logoCentre(), QColor(Qt::blue)) << "a model without its own logo";

    f.state.setDADeviceModel(QString());
    emit f.center.updateLogoImage();
    EXPECT_EQ(f.logoCentre(), QColor(Qt::blue));

    // A logo that is not an image leaves the view empty.
    testsupport::writeAll(f.resources.filePath(QStringLiteral("device/AllImageLogo.png")), "garbage");
    // The model is still empty, so the generic logo is used, and its file has just been
    // overwritten. An image kept from the earlier load would stay blue and fail here.
    emit f.center.updateLogoImage();
    EXPECT_TRUE(f.view.LOGOImage()->pixmap().isNull());
}

TEST(BrumoDeviceView, FirmwareFieldsFollowTheHardwareInformation)
{
    Fixture f;
    emit f.center.updateFirmwareVersionOrselialNo(QStringLiteral("V1.2.3"), QStringLiteral("SN0042"));
    EXPECT_EQ(f.view.firmwareVersion()->text(), QStringLiteral("V1.2.3"));
    EXPECT_EQ(f.view.serialNo()->text(), QStringLiteral("SN0042"));
    // An empty version has to clear the field; keeping the earlier V1.2.3 would pair it with
    // another serial number.
    emit f.center.updateFirmwareVersionOrselialNo(QString(), QStringLiteral("SN0043"));
    EXPECT_EQ(f.view.firmwareVersion()->text(), QString());
    EXPECT_EQ(f.view.serialNo()->text(), QStringLiteral("SN0043"));
}

TEST(BrumoDeviceView, ProgressOverlayKeepsItsFirstMaximumAndGoesOnRemoval)
{
    Fixture f;
    EXPECT_EQ(f.view.gressIndic(), nullptr);
    // The first report creates the overlay and fixes its maximum at 10; the later one with 99
    // moves just the value.
    emit f.center.updateBarProgress(0, 10);
    QProgressBar* bar = f.view.gressIndic();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 0);
    // A place of its own in the main column, just above the transport row and as wide as the
    // column; the bar fills it.
    QCoreApplication::processEvents();
    const QWidget* line = f.view.findChild<QWidget*>(QStringLiteral("transportLine"));
    ASSERT_TRUE(line);
    const QRect band = f.view.gressIndicBGView()->geometry();
    // Both geometries are relative to the parent, so the comparisons below mean something only if
    // the parent is shared.
    EXPECT_EQ(f.view.gressIndicBGView()->parentWidget(), line->parentWidget());
    EXPECT_EQ(band.height(), 20);
    EXPECT_EQ(band.left(), line->geometry().left());
    EXPECT_EQ(band.width(), line->geometry().width());
    // QRect::bottom() is the last row inside the rectangle: a band at top 500 with height 20 ends
    // at 519, and the transport row starts at 520.
    EXPECT_EQ(band.bottom() + 1, line->geometry().top());
    EXPECT_EQ(bar->geometry(), QRect(QPoint(0, 0), band.size()));

    emit f.center.updateBarProgress(4, 99);
    EXPECT_EQ(f.view.gressIndic(), bar) << "reused";
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 4);

    emit f.center.removeBarProgressIndicator();
    // The accessors have to return null after removal; `bar` may dangle from here on and is not
    // used again.
    EXPECT_EQ(f.view.gressIndic(), nullptr);
    EXPECT_EQ(f.view.gressIndicBGView(), nullptr);
    emit f.center.removeBarProgressIndicator(); // nothing shown: nothing to remove
    EXPECT_EQ(f.view.gressIndic(), nullptr);
}

} // namespace
