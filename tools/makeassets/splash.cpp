/*
 * Paints the splash picture into one 900×506 image, back to front: sky and glow, stars, moon, two
 * soft ridges, a stepped ridge carrying a cabin, the foreground with pines, then a vignette. One
 * QRandomGenerator, seeded with a constant, is passed through stars, ridges and foreground in that
 * order. Every draw moves the shared sequence on, so adding, removing or reordering a draw changes
 * every later layer. writeSplashJpeg then stores the finished image as a baseline JPEG.
 */
#include "splash.h"

#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

namespace {

const int kWidth = 900;
const int kHeight = 506;
// The white status line stands here (with a margin); stars behind it stay faint.
const QRectF kStatusArea(10, 10, 541, 111);
// A fixed seed keeps the picture the same on every run.
const quint32 kSeed = 506900;

void drawSky(QPainter& painter)
{
    // The gradient ends at y 400, so rows below it take the last colour; the foreground covers
    // them anyway.
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0.0, QColor(4, 7, 20));
    sky.setColorAt(0.45, QColor(14, 20, 54));
    sky.setColorAt(0.75, QColor(40, 32, 80));
    sky.setColorAt(1.0, QColor(84, 46, 84));
    painter.fillRect(0, 0, kWidth, kHeight, sky);

    // Warm light low over the horizon, right of the middle.
    QRadialGradient glow(QPointF(610, 380), 360);
    glow.setColorAt(0.0, QColor(255, 150, 90, 90));
    glow.setColorAt(0.5, QColor(200, 90, 110, 30));
    glow.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.fillRect(0, 0, kWidth, kHeight, glow);
}

void drawStars(QPainter& painter, QRandomGenerator& random)
{
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 280; ++i) {
        // Stars fall only in y 0–320, but the first soft ridge can rise as high as 300 − 90 = 210,
        // so ridges painted later hide some of them.
        const QPointF at(random.bounded(double(kWidth)), random.bounded(320.0));
        // Brightness lies in 0.3–1.0; inside the status area it is quartered, so 0.8 becomes 0.2.
        double brightness = 0.3 + random.bounded(0.7);
        if (kStatusArea.contains(at))
            brightness *= 0.25;
        // About one star in twelve is large. Only the other stars take a second draw, so this
        // choice also shifts the random sequence.
        const double radius = random.bounded(12) == 0 ? 1.6 : 0.5 + random.bounded(0.7);
        painter.setBrush(QColor::fromRgbF(0.86, 0.9, 1.0, brightness));
        painter.drawEllipse(at, radius, radius);
    }
    // A few bright stars with a soft halo, away from the texts.
    const QPointF bright[] = {{612, 58}, {834, 214}, {566, 196}, {871, 40}, {688, 232}};
    for (const QPointF& at : bright) {
        QRadialGradient halo(at, 9);
        halo.setColorAt(0.0, QColor(230, 236, 255, 200));
        halo.setColorAt(1.0, QColor(230, 236, 255, 0));
        painter.setBrush(halo);
        painter.drawEllipse(at, 9, 9);
        painter.setBrush(QColor(245, 248, 255));
        painter.drawEllipse(at, 1.6, 1.6);
    }
}

void drawMoon(QPainter& painter)
{
    const QPointF centre(748, 112);
    QRadialGradient halo(centre, 150);
    halo.setColorAt(0.0, QColor(250, 236, 200, 70));
    halo.setColorAt(1.0, QColor(250, 236, 200, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(centre, 150, 150);

    QPainterPath disc;
    disc.addEllipse(centre, 40, 40);
    QPainterPath shadow;
    // The shadow disc, offset up and right by (17, −9), is cut from the radius-40 disc, leaving a
    // crescent lit on its lower left.
    shadow.addEllipse(centre + QPointF(17, -9), 36, 36);
    painter.setBrush(QColor(246, 236, 204));
    painter.drawPath(disc.subtracted(shadow));
}

// A ridge line with rounded peaks from left to right edge.
void drawSoftRidge(QPainter& painter, QRandomGenerator& random, double base, double rise,
                   const QColor& top, const QColor& bottom)
{
    QPainterPath ridge(QPointF(0, kHeight));
    // The first height lies in (base − rise, base]; smaller y stands higher on screen.
    QPointF previous(0, base - random.bounded(rise));
    ridge.lineTo(previous);
    // Samples run every 60 px up to 960, past the right edge, so the curve still covers x 900.
    for (double x = 60; x <= kWidth + 60; x += 60) {
        const QPointF next(x, base - random.bounded(rise));
        const QPointF middle((previous.x() + next.x()) / 2, (previous.y() + next.y()) / 2);
        // Each sample is a control point and the curve passes through the midpoints between
        // samples, so peaks are rounded and stay below the sampled heights.
        ridge.quadTo(previous, middle);
        previous = next;
    }
    ridge.lineTo(kWidth + 60, kHeight);
    ridge.closeSubpath();
    // For base 300 and rise 90, the fill starts at 210 and reaches the bottom colour at 210 + 0.4
    // × 296 ≈ 328.
    QLinearGradient fill(0, base - rise, 0, kHeight);
    fill.setColorAt(0.0, top);
    fill.setColorAt(0.4, bottom);
    painter.setBrush(fill);
    painter.drawPath(ridge);
}

// A stepped, block-built ridge; returns the ground height of each step.
QVector<int> drawBlockRidge(QPainter& painter, QRandomGenerator& random, int step, int low,
                            int high, const QColor& colour)
{
    QVector<int> heights;
    // The walk starts halfway between the bounds, e.g. (330 + 362) / 2 = 346.
    int y = (low + high) / 2;
    QPainterPath ridge(QPointF(0, kHeight));
    for (int x = 0; x < kWidth; x += step) {
        // Each step moves −10, 0 or +10 and is clamped, so with bounds 330–362 a step from 360 can
        // reach at most 362.
        y = qBound(low, y + 10 * (random.bounded(3) - 1), high);
        // heights[i] is the ground of x from i × step to (i + 1) × step: 45 entries for step 20,
        // 30 for step 30.
        heights.append(y);
        ridge.lineTo(x, y);
        ridge.lineTo(x + step, y);
    }
    ridge.lineTo(kWidth, kHeight);
    ridge.closeSubpath();
    painter.setBrush(colour);
    painter.drawPath(ridge);
    return heights;
}

void drawCabin(QPainter& painter, double x, double ground)
{
    const QColor wall(10, 10, 24);
    painter.setBrush(wall);
    // A 44×26 body; the roof overhangs it by 6 px on each side with its apex 20 px above.
    painter.drawRect(QRectF(x, ground - 26, 44, 26));
    painter.drawPolygon(QPolygonF(
        {QPointF(x - 6, ground - 26), QPointF(x + 22, ground - 46), QPointF(x + 50, ground - 26)}));
    painter.drawRect(QRectF(x + 32, ground - 50, 6, 14)); // chimney

    QRadialGradient light(QPointF(x + 22, ground - 14), 40);
    light.setColorAt(0.0, QColor(255, 190, 110, 80));
    light.setColorAt(1.0, QColor(255, 190, 110, 0));
    painter.setBrush(light);
    painter.drawEllipse(QPointF(x + 22, ground - 14), 40, 40);
    painter.setBrush(QColor(255, 204, 120));
    painter.drawRect(QRectF(x + 8, ground - 19, 8, 8));
    painter.drawRect(QRectF(x + 28, ground - 19, 8, 8));
}

// A pine built from stacked blocks, narrowing upwards.
void drawPine(QPainter& painter, double x, double ground, double height, const QColor& colour)
{
    painter.setBrush(colour);
    const int tiers = 4;
    // The height splits into five bands: the trunk takes the lowest, the four tiers the rest.
    const double tier = height / (tiers + 1);
    painter.drawRect(QRectF(x - 2, ground - tier, 4, tier));
    for (int i = 0; i < tiers; ++i) {
        // Tiers narrow upwards; for height 60, tier is 12 and the half-widths run from 12.8 at the
        // bottom to about 4.7 at the top.
        const double halfWidth = tier * 0.9 * (tiers - i) / tiers + 2;
        // Each tier is one pixel taller than its band, so it overlaps the next and leaves no gap.
        painter.drawRect(QRectF(x - halfWidth, ground - tier * (i + 2), halfWidth * 2, tier + 1));
    }
}

void drawForeground(QPainter& painter, QRandomGenerator& random)
{
    const int step = 30;
    const QVector<int> ground = drawBlockRidge(painter, random, step, 372, 392, QColor(7, 8, 17));
    for (int i = 0; i < 18; ++i) {
        // A pine picks a step at random, a spot inside it, and stands on that step's ground.
        const int column = random.bounded(ground.size());
        const double x = column * step + random.bounded(double(step));
        drawPine(painter, x, ground.at(column), 36 + random.bounded(54.0), QColor(5, 6, 14));
    }
    // The bottom band under the info line and the progress bar: plain dark ground.
    QLinearGradient earth(0, 392, 0, kHeight);
    earth.setColorAt(0.0, QColor(7, 8, 17));
    earth.setColorAt(1.0, QColor(3, 3, 8));
    painter.setBrush(earth);
    // The band starts at 392, the ridge's lowest allowed ground, so it meets every step without a
    // gap.
    painter.drawRect(0, 392, kWidth, kHeight - 392);
}

void drawVignette(QPainter& painter)
{
    // Clear out to 0.55 × 560 = 308 px from the centre. A corner, about 516 px away, darkens to
    // about 0.825 × 130 ≈ 107 alpha.
    QRadialGradient vignette(QPointF(kWidth / 2.0, kHeight / 2.0), 560);
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 130));
    painter.fillRect(0, 0, kWidth, kHeight, vignette);
}

} // namespace

QImage drawSplash()
{
    // RGB32 carries no alpha, which JPEG cannot store anyway.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QRandomGenerator random(kSeed);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    drawSky(painter);
    drawStars(painter, random);
    drawMoon(painter);
    drawSoftRidge(painter, random, 300, 90, QColor(44, 40, 88), QColor(28, 26, 62));
    drawSoftRidge(painter, random, 330, 50, QColor(30, 28, 66), QColor(19, 18, 44));
    const QVector<int> hills = drawBlockRidge(painter, random, 20, 330, 362, QColor(14, 14, 32));
    // The cabin stands on the lowest of the three steps it spans.
    drawCabin(painter, 640, qMax(hills.at(32), qMax(hills.at(33), hills.at(34))));
    drawForeground(painter, random);
    drawVignette(painter);
    // Ending the painter flushes all drawing into the image before it is returned.
    painter.end();

    // 96 dots per inch.
    image.setDotsPerMeterX(3780);
    // 96 / 0.0254 ≈ 3779.5, rounded to 3780 dots per metre.
    image.setDotsPerMeterY(3780);
    return image;
}

bool writeSplashJpeg(const QImage& splash, const QString& fileName)
{
    // The format is fixed, whatever suffix the file name carries.
    QImageWriter writer(fileName, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(false); // baseline
    // A false result reaches the caller, which reports it.
    return writer.write(splash);
}
