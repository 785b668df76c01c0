/*
 * Renders the custom widgets into images and checks single pixels or counts pixels of one exact
 * colour, so a change in painting shows up as a wrong number. Widgets are grabbed through
 * grabImage and counted with countOpaque. A grab shows only the state of that moment, so hover,
 * focus or values are set first and the widget is grabbed again after each change. The slider's
 * bar is also painted alone on a white image, where the knob cannot cover it.
 */
#include "ui/ColorTextFieldCell.h"
#include "ui/EmailTextFieldCell.h"
#include "ui/LineView.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"
#include "ui/PassWordSecureTextField.h"
#include "ui/VioletView.h"
#include "ui/blackBGView.h"
#include "ui/headerView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// Fixed to non-premultiplied ARGB32, so the comparisons do not depend on the pixmap format the
// platform picks.
QImage grabImage(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels drawn fully opaque in exactly this colour.
int countOpaque(const QImage& img, const QColor& c, const QRect& area = {})
{
    // A default rectangle is null and stands for the whole image. Any other area is clipped, so
    // pixel() is not asked for a point outside; an area wholly outside gives an empty rectangle
    // and the count 0.
    const QRect r = area.isNull() ? img.rect() : area.intersected(img.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            // Antialiased edge pixels blend with what lies behind them and do not match. That is
            // why the title tests ask for more than 5 hits and not for an exact number.
            if (qAlpha(p) == 255 && qRed(p) == c.red() && qGreen(p) == c.green() && qBlue(p) == c.blue())
                ++n;
        }
    return n;
}

void hover(QWidget& w, bool inside)
{
    // The event goes straight to the widget, wherever the real pointer is. sendEvent is
    // synchronous, so the hover state has changed by the time this returns.
    if (inside) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(&w, &e);
    }
}

// The panel is not shown first, because grab() renders a hidden widget as well. The pixel read is
// the centre of the 30 by 20 area.
template <typename Panel> QColor panelPixel()
{
    Panel panel;
    panel.resize(30, 20);
    return grabImage(panel).pixelColor(15, 10);
}

TEST(Panels, FillTheirWholeBoundsWithTheirColour)
{
    EXPECT_EQ(panelPixel<blackBGView>(), QColor(0, 0, 0));
    EXPECT_EQ(panelPixel<VioletView>(), QColor(22, 12, 31));
    EXPECT_EQ(panelPixel<headerView>(), QColor(38, 23, 48));
    EXPECT_EQ(panelPixel<LineView>(), QColor(128, 128, 128));
}

// A button on a violet panel: what the user sees is the panel grabbed with the button on it.
struct ButtonFixture {
    // Must stay above button, whose initializer takes its address. As the Qt parent it also
    // deletes the button.
    VioletView panel;
    NewBGColorButton* button = new NewBGColorButton(&panel);
    ButtonFixture(const QColor& bg, const QColor& title, int radius, bool change, std::optional<QString> text)
    {
        panel.resize(140, 40);
        // Leaves a violet margin all round: 10 + 120 + 10 = 140 across and 7 + 26 + 7 = 40 down.
        button->setGeometry(10, 7, 120, 26);
        button->setColorBG(bg);
        button->setTitleColor(title);
        button->setColorCornerRadius(radius);
        button->setIsChangeColor(change);
        button->setTitleString(std::move(text));
        panel.show();
    }
    // The button's area, in button coordinates.
    QImage image() { return grabImage(panel).copy(button->geometry()); }
};

// The value the Panels test expects of VioletView; the two have to change together.
const QColor kPanel(22, 12, 31);

TEST(NewBGColorButton, ImportTitleTurnsYellowUnderThePointerAndBackAfter)
{
    const QColor grey(117, 109, 123);
    ButtonFixture f(Qt::transparent, grey, 0, true, QStringLiteral("Import"));

    QImage idle = f.image();
    EXPECT_GT(countOpaque(idle, grey), 5);
    EXPECT_EQ(countOpaque(idle, NewBGColorButton::hoverColor()), 0);
    EXPECT_EQ(idle.pixelColor(2, 2), kPanel) << "the background stays transparent";

    hover(*f.button, true);
    EXPECT_EQ(f.button->hover(), 1);
    EXPECT_EQ(f.button->cursor().shape(), Qt::PointingHandCursor);
    QImage hovered = f.image();
    EXPECT_GT(countOpaque(hovered, NewBGColorButton::hoverColor()), 5);
    // Not one grey pixel may remain: the hover colour replaces the title colour instead of being
    // mixed with it.
    EXPECT_EQ(countOpaque(hovered, grey), 0);
    EXPECT_EQ(hovered.pixelColor(2, 2), kPanel);

    hover(*f.button, false);
    EXPECT_EQ(f.button->hover(), 0);
    EXPECT_EQ(f.button->cursor().shape(), Qt::ArrowCursor);
    EXPECT_GT(countOpaque(f.image(), grey), 5);
    EXPECT_EQ(countOpaque(f.image(), NewBGColorButton::hoverColor()), 0);
}

TEST(NewBGColorButton, UpgradeKeepsItsTitleColourUnderThePointerAndHasRoundCorners)
{
    const QColor dark(29, 14, 41);
    const QColor yellow(235, 227, 56);
    // With the change flag off, hovering still sets the hand cursor but must leave the title dark.
    ButtonFixture f(yellow, dark, 8, false, QStringLiteral("Upgrade"));
    hover(*f.button, true);
    EXPECT_EQ(f.button->cursor().shape(), Qt::PointingHandCursor);

    const QImage img = f.image();
    EXPECT_GT(countOpaque(img, dark), 5) << "the title keeps its own colour";
    // (60, 1) and (4, 13) lie on the straight top and left edges, clear of the corners. With
    // radius 8 the top left arc is centred on (8, 8), and (0, 0) is more than 10 pixels from
    // there, so the panel shows through.
    EXPECT_EQ(img.pixelColor(60, 1), yellow);
    EXPECT_EQ(img.pixelColor(4, 13), yellow);
    EXPECT_EQ(img.pixelColor(0, 0), kPanel) << "corner outside the radius";
    EXPECT_EQ(img.pixelColor(119, 25), kPanel);
    EXPECT_EQ(img.pixelColor(8, 8), yellow) << "inside the rounded corner";
}

TEST(NewBGColorButton, WithoutTitleDrawsOnlyItsBackground)
{
    ButtonFixture f(QColor(10, 200, 30), Qt::black, 0, false, std::nullopt);
    const QImage img = f.image();
    // Equality over all 120 x 26 = 3120 pixels, so one unfilled edge pixel or a trace of a title
    // fails.
    EXPECT_EQ(countOpaque(img, QColor(10, 200, 30)), img.width() * img.height());
}

// The bar alone, drawn onto a white image the width of the control.
QImage drawBar(MyCustomSlider& s)
{
    // Ten rows leave white above and below the bar at row 4, so a bar drawn too high or too thick
    // is noticed.
    QImage img(s.width(), 10, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    s.drawBarInside(p, QRectF(0, 4, s.width(), 6));
    p.end();
    return img;
}

int purpleRunLength(const QImage& img, int y)
{
    // Counts with loose limits, so that blended pixels at the ends can count too. White and the
    // light grey both fail the green limit.
    int n = 0;
    for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.red() > 100 && c.green() < 60 && c.blue() > 100)
            ++n;
    }
    return n;
}

struct SliderCase {
    int value;
    int expectedPurple; // of a 205-pixel control: fraction x 200
};

class SliderBar : public ::testing::TestWithParam<SliderCase> { };

TEST_P(SliderBar, FilledPartIsTheFractionOfTheFrameWidthLessFive)
{
    MyCustomSlider s;
    s.setRange(0, 100);
    // 205 less 5 gives a round 200, so value 25 fills 0.25 x 200 = 50 pixels. Taking the 5 off
    // after multiplying would give about 46 and miss the tolerance of 2.
    s.resize(205, 22);
    s.setValue(GetParam().value);
    const QImage img = drawBar(s);
    // The bar is 2 pixels high, at the given rectangle's top.
    EXPECT_EQ(img.pixelColor(100, 3), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(100, 6), QColor(Qt::white));
    // Column 150 is grey for value 25 and purple for value 100; either way the bar must be there.
    EXPECT_NE(img.pixelColor(150, 4), QColor(Qt::white));
    EXPECT_NE(img.pixelColor(150, 5), QColor(Qt::white));
    EXPECT_NEAR(purpleRunLength(img, 4), GetParam().expectedPurple, 2);
    // At value 100 the purple reaches about column 200 and covers the probe at 196, so that case
    // is left out.
    if (GetParam().expectedPurple < 195) {
        EXPECT_EQ(img.pixelColor(196, 4), QColor(170, 170, 170)) << "light grey beyond the filled part";
    }
}

INSTANTIATE_TEST_SUITE_P(Values, SliderBar,
    ::testing::Values(SliderCase { 0, 0 }, SliderCase { 25, 50 }, SliderCase { 50, 100 }, SliderCase { 100, 200 }));

TEST(MyCustomSlider, RenderedWidgetShowsPurpleBeforeTheKnobAndGreyAfter)
{
    MyCustomSlider s;
    s.setRange(0, 1000);
    s.resize(300, 24);
    s.setValue(500);
    const QImage img = grabImage(s);
    // Asked from the slider, so the checks follow the bar if it moves within the widget.
    const int y = qRound(s.barRect().y());
    // The knob for 500 of 1000 stands near column 150, and both strips keep clear of it. They hold
    // 200 and 180 pixels, so more than 100 means over half is in the pure colour.
    EXPECT_GT(countOpaque(img, QColor(128, 0, 128), QRect(0, y, 100, 2)), 100);
    EXPECT_GT(countOpaque(img, QColor(170, 170, 170), QRect(200, y, 90, 2)), 100);
    EXPECT_EQ(countOpaque(img, QColor(128, 0, 128), QRect(200, 0, 100, 24)), 0);
}

TEST(MyCustomSlider, EmptyRangeDrawsNoFilledPart)
{
    MyCustomSlider s;
    s.setRange(5, 5);
    s.resize(100, 22);
    // The span is 5 - 5 = 0, so the fraction has to be a defined 0 and not the result of 0 / 0.
    EXPECT_EQ(s.fraction(), 0.0);
    EXPECT_EQ(purpleRunLength(drawBar(s), 4), 0);
}

TEST(ColorTextFieldCell, DrawsItsTitleGreenByDefaultAndRedWhenImportant)
{
    ColorTextFieldCell field;
    field.resize(160, 30);
    field.setText(QStringLiteral("WWWW"));
    EXPECT_FALSE(field.importanted());
    QImage img = grabImage(field);
    EXPECT_GT(countOpaque(img, QColor(0, 255, 0)), 5);
    EXPECT_EQ(countOpaque(img, QColor(255, 0, 0)), 0);

    field.setImportanted(true);
    img = grabImage(field);
    EXPECT_GT(countOpaque(img, QColor(255, 0, 0)), 5);
    EXPECT_EQ(countOpaque(img, QColor(0, 255, 0)), 0);
}

TEST(PassWordSecureTextField, CaretTurnsYellowOnceFocused)
{
    QWidget window;
    auto* field = new PassWordSecureTextField(&window);
    field->setGeometry(0, 0, 160, 30);
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, QColor(20, 20, 20));
    field->setPalette(pal);
    field->setText(QStringLiteral("secret"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field->caretColor().has_value());

    // Focus is given only in a shown and active window, and activation arrives through the event
    // loop, so this order and the processEvents call are both needed.
    window.show();
    window.activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(field->hasFocus());
    ASSERT_TRUE(field->caretColor().has_value());
    EXPECT_EQ(*field->caretColor(), QColor(230, 224, 44));
    const QImage img = grabImage(*field);
    const QRect caret = field->caretRect();
    // As many yellow pixels as the caret is high: one unbroken column.
    EXPECT_EQ(countOpaque(img, QColor(230, 224, 44), caret), caret.height());
}

TEST(EmailTextFieldCell, EditorKeepsTheCellBackgroundAndAYellowCaret)
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QStringLiteral("a@b.c"));
    model.setData(model.index(0, 0), QBrush(QColor(38, 23, 48)), Qt::BackgroundRole);
    QTableView view;
    EmailTextFieldCell cell;
    view.setModel(&model);
    view.setItemDelegate(&cell);
    view.resize(200, 100);
    view.show();
    view.edit(model.index(0, 0));
    QCoreApplication::processEvents();
    auto* editor = view.findChild<CaretLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The editor lies over the cell, so it has to fill its own background, in the colour the item
    // has under BackgroundRole.
    EXPECT_TRUE(editor->autoFillBackground());
    EXPECT_EQ(editor->palette().color(QPalette::Base), QColor(38, 23, 48));
    ASSERT_TRUE(editor->caretColor().has_value());
    EXPECT_EQ(*editor->caretColor(), QColor(230, 224, 44));
    // The view does not own its delegate, and cell is destroyed before view, so it is detached
    // first.
    view.setItemDelegate(nullptr);
}

} // namespace
