// Draws the application's images. They are committed; run this again only to change them:
//   g++ -std=c++20 -fPIC make_images.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_images
//   QT_QPA_PLATFORM=offscreen /tmp/make_images <resources dir>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// The palette the drawing functions share. The glow in logo() repeats Yellow's numbers 235, 227,
// 56 with its own alpha, so a new Yellow has to be entered there too.
const QColor Yellow(235, 227, 56);
const QColor YellowLight(246, 240, 120);
const QColor Violet(29, 14, 41);
const QColor VioletMid(58, 40, 74);
const QColor Grey(117, 109, 123);
const QColor Light(214, 208, 222);

QImage canvas(int w, int h)
{
    // A new QImage has uninitialised pixels; without the fill, whatever was in memory would show
    // around the shapes.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Creates the parent folder first, since QImage::save does not, and takes the image format from
// the path's suffix. A failure is reported by name and the run goes on with the next image.
void save(const QImage& img, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    if (!img.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// A stomp-box seen from above: body, two knobs, a footswitch and a status LED.
void drawPedal(QPainter& p, const QRectF& r, const QColor& body, const QColor& detail, const QColor& led)
{
    // The unit is a tenth of the width, so line widths and radii scale with the pedal: at 80
    // pixels wide u is 8, a knob's radius 8.4 and the outline 2.8. Positions are fractions of r,
    // which lets the height vary on its own.
    const qreal u = r.width() / 10.0;
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, body.lighter(112));
    g.setColorAt(1, body.darker(108));
    p.setPen(QPen(detail, u * 0.35));
    p.setBrush(g);
    p.drawRoundedRect(r, u * 1.2, u * 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(detail);
    for (qreal cx : { r.left() + r.width() * 0.3, r.left() + r.width() * 0.7 }) {
        const QPointF c(cx, r.top() + r.height() * 0.24);
        p.drawEllipse(c, u * 1.05, u * 1.05);
        p.setPen(QPen(body, u * 0.28, Qt::SolidLine, Qt::RoundCap));
        // The pointer leans slightly right of straight up, as y grows downwards.
        p.drawLine(c, c + QPointF(u * 0.2, -u * 0.75));
        // The pointer's pen must be off again, or the second knob, the LED and the footswitch
        // would get an outline.
        p.setPen(Qt::NoPen);
    }
    p.setBrush(led);
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.45), u * 0.38, u * 0.38);
    p.setBrush(detail);
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.73), u * 1.5, u * 1.5);
    // A smaller, lighter disc on the larger one leaves a ring of 0.6 u around the footswitch. The
    // painter keeps this brush and no pen afterwards, so callers set their own before drawing on.
    p.setBrush(body.lighter(130));
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.73), u * 0.9, u * 0.9);
}

// The size is in pixels, not points, so the text does not depend on the screen's resolution. Qt
// substitutes another family when DejaVu Sans is not installed, which changes the lettering.
QFont font(int px, int weight, qreal spacing = 0)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

QImage alertBackground()
{
    QImage img = canvas(414, 121);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(3, 3, 408, 115);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The shadow is the card's shape moved down by 2: the card ends at y = 118 and the shadow at
    // 120, still inside the 121-pixel canvas.
    p.drawRoundedRect(card.translated(0, 2), 14, 14);
    QLinearGradient g(card.topLeft(), card.bottomLeft());
    g.setColorAt(0, YellowLight);
    g.setColorAt(1, Yellow);
    p.setBrush(g);
    p.setPen(QPen(QColor(200, 190, 30), 1));
    p.drawRoundedRect(card, 14, 14);
    // The badge sits in the 100 pixels left of the message.
    p.setPen(Qt::NoPen);
    p.setBrush(Violet);
    // The circle spans x from 19 to 85, and the pedal drawn next shares its centre at (52, 60.5).
    p.drawEllipse(QPointF(52, 60.5), 33, 33);
    drawPedal(p, QRectF(37, 38, 30, 45), Yellow, Violet, QColor(120, 230, 120));
    return img;
}

// Measures are fractions of the size, so the button can be drawn at any resolution. The flag picks
// the symbol only; the disc is the same for both.
QImage roundButton(bool pauseBars, int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, YellowLight);
    g.setColorAt(1, Yellow);
    p.setBrush(g);
    p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    p.setBrush(Violet);
    if (pauseBars) {
        // The bars run from 0.33 to 0.45 and from 0.55 to 0.67, mirrored about the middle.
        p.drawRoundedRect(QRectF(s * 0.33, s * 0.3, s * 0.12, s * 0.4), s * 0.03, s * 0.03);
        p.drawRoundedRect(QRectF(s * 0.55, s * 0.3, s * 0.12, s * 0.4), s * 0.03, s * 0.03);
    } else {
        QPainterPath tri;
        // The triangle's box lies right of the middle on purpose: its centre of mass, (0.39 + 0.39
        // + 0.73) / 3 = 0.503, is what looks centred in the disc.
        tri.moveTo(s * 0.39, s * 0.28);
        tri.lineTo(s * 0.73, s * 0.5);
        tri.lineTo(s * 0.39, s * 0.72);
        tri.closeSubpath();
        // A pen of the fill's colour with round joins softens the corners and makes the triangle
        // larger by half the pen's width.
        p.setPen(QPen(Violet, s * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tri);
    }
    return img;
}

QImage stopButton(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The pen straddles the edge, so the ring reaches 0.025 beyond the ellipse, to 0.035 from the
    // border, and is not clipped.
    p.setPen(QPen(Grey, s * 0.05));
    p.setBrush(VioletMid);
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    p.setPen(Qt::NoPen);
    p.setBrush(Light);
    p.drawRoundedRect(QRectF(s * 0.35, s * 0.35, s * 0.3, s * 0.3), s * 0.04, s * 0.04);
    return img;
}

QImage speaker(bool muted, int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath body;
    body.moveTo(s * 0.12, s * 0.38);
    body.lineTo(s * 0.28, s * 0.38);
    body.lineTo(s * 0.48, s * 0.2);
    body.lineTo(s * 0.48, s * 0.8);
    body.lineTo(s * 0.28, s * 0.62);
    body.lineTo(s * 0.12, s * 0.62);
    body.closeSubpath();
    p.setPen(QPen(Light, s * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Light);
    p.drawPath(body);
    p.setBrush(Qt::NoBrush);
    if (muted) {
        p.setPen(QPen(QColor(230, 90, 90), s * 0.07, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.6, s * 0.36), QPointF(s * 0.86, s * 0.64));
        p.drawLine(QPointF(s * 0.86, s * 0.36), QPointF(s * 0.6, s * 0.64));
    } else {
        p.setPen(QPen(Yellow, s * 0.06, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at -50 and sweeping 100 degrees gives a wave that opens evenly to the right of
        // the cone.
        p.drawArc(QRectF(s * 0.36, s * 0.3, s * 0.3, s * 0.4), -50 * 16, 100 * 16);
        p.drawArc(QRectF(s * 0.3, s * 0.18, s * 0.52, s * 0.64), -50 * 16, 100 * 16);
    }
    return img;
}

QImage logo(const QString& word, const QColor& body, const QColor& detail, bool plusMark)
{
    QImage img = canvas(400, 228);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Soft glow behind the pedal.
    QRadialGradient glow(QPointF(200, 78), 110);
    glow.setColorAt(0, QColor(235, 227, 56, 70));
    // The alpha reaches 0 at radius 110, the radius of the ellipse below, so the glow ends without
    // a visible rim.
    glow.setColorAt(1, QColor(235, 227, 56, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(200, 78), 110, 110);
    // The pedal is centred on x = 200 and ends at y = 134, just above the word's box at 140.
    drawPedal(p, QRectF(160, 14, 80, 120), body, detail, QColor(120, 230, 120));
    p.setFont(font(46, QFont::Black, 4));
    // The word takes the pedal's body colour; drawPedal left the painter without a pen, and text
    // is drawn with the pen.
    p.setPen(body);
    const QRectF textBox(0, 140, 400, 60);
    p.drawText(textBox, Qt::AlignCenter, word);
    // Chooses only the line below the word and its size; the word and the colours come from the
    // caller.
    if (plusMark) {
        p.setFont(font(17, QFont::DemiBold, 3));
        p.setPen(QColor(190, 182, 200));
        p.drawText(QRectF(0, 196, 400, 28), Qt::AlignCenter, QStringLiteral("LOOPER PEDAL"));
    } else {
        p.setFont(font(15, QFont::DemiBold, 3));
        p.setPen(QColor(190, 182, 200));
        p.drawText(QRectF(0, 196, 400, 28), Qt::AlignCenter, QStringLiteral("CONNECT YOUR PEDAL"));
    }
    return img;
}

// Each icon size is drawn afresh from fractions, not scaled down from a large image. At 256 the
// pedal is about 108 by 169 pixels, at 16 about 7 by 11.
QImage appIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(58, 34, 78));
    g.setColorAt(1, Violet);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    drawPedal(p, QRectF(s * 0.29, s * 0.16, s * 0.42, s * 0.66), Yellow, Violet, QColor(120, 230, 120));
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before any text is drawn, because Qt's fonts need the application object.
    QGuiApplication app(argc, argv);
    // Without an argument the images go below the current folder.
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    save(alertBackground(), root + "/images/bgAlert.png");
    save(roundButton(false, 64), root + "/images/Pause.png"); // shown while not playing: press to play
    save(roundButton(true, 64), root + "/images/Play.png"); // shown while playing: press to pause
    save(stopButton(64), root + "/images/Stop.png");
    save(speaker(false, 48), root + "/images/Volume.png");
    save(speaker(true, 48), root + "/images/mute.png");
    save(appIcon(256), root + "/images/brumo.png");
    // The hicolor theme's sizes for the desktop entry; icons/com.varnok.Brumo.svg is the same drawing.
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
        save(appIcon(size),
            root + QStringLiteral("/icons/hicolor/%1x%1/apps/com.varnok.Brumo.png").arg(size));
    save(logo(QStringLiteral("VARNOK"), Light, Violet, false), root + "/device/AllImageLogo.png");
    // The same drawing as the line above with body colour, word and lower line changed; save()
    // creates the Brumo+ folder.
    save(logo(QStringLiteral("BRUMO+"), Yellow, Violet, true), root + "/device/Brumo+/Logo.png");
    return 0;
}
