/*
 * Draws a square icon, a rounded tile with a crescent moon, stars and two stepped hills, with
 * QPainter on a 256-unit layout scaled to each size, and packs nine renderings into one Windows
 * icon file. drawIcon gives the antialiased, gradient picture used for the 8-bit, 32-bit and PNG
 * images; drawFlatIcon paints only solid palette colours without antialiasing, for the 4-bit
 * images. Every image except the PNG becomes a bitmap: header, palette, bottom-up colour rows and
 * a one-bit transparency mask taken from an ARGB drawing. buildIconFile writes the header, one
 * directory entry per image, then the image data in the same order.
 */
#include "icon.h"

#include <QBuffer>
#include <QDataStream>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <functional>

namespace {

// The motif is laid out on a 256-unit square and scaled to each size.
const QRectF kTile(8, 8, 240, 240);
const double kTileRadius = 44;

// Positions in iconPalette16; drawFlatIcon paints with these entries only, so its colours match
// palette entries.
enum PaletteIndex { Transparent, Night, Dusk, FarHill, NearHill, Moon, Star, Rim };

QPainterPath tilePath()
{
    QPainterPath tile;
    tile.addRoundedRect(kTile, kTileRadius, kTileRadius);
    return tile;
}

QPainterPath moonPath()
{
    QPainterPath disc;
    disc.addEllipse(QPointF(166, 76), 42, 42);
    QPainterPath shadow;
    shadow.addEllipse(QPointF(186, 61), 37, 37);
    // The smaller disc, offset up and to the right, is cut out and leaves a crescent.
    return disc.subtracted(shadow);
}

// Stepped hills; the steps are tall enough to stay visible at 16 px.
QPainterPath hillPath(const QVector<QPointF>& steps)
{
    // Starts at the bottom-left corner, follows the steps, returns along the bottom edge; the
    // intersection clips it to the tile's rounded corners.
    QPainterPath hill(QPointF(0, 256));
    for (const QPointF& step : steps)
        hill.lineTo(step);
    hill.lineTo(256, 256);
    hill.closeSubpath();
    return hill.intersected(tilePath());
}

QPainterPath farHill()
{
    return hillPath({{0, 156},
                     {64, 156},
                     {64, 140},
                     {128, 140},
                     {128, 128},
                     {176, 128},
                     {176, 148},
                     {256, 148}});
}

QPainterPath nearHill()
{
    return hillPath({{0, 192},
                     {48, 192},
                     {48, 176},
                     {112, 176},
                     {112, 196},
                     {176, 196},
                     {176, 172},
                     {224, 172},
                     {224, 184},
                     {256, 184}});
}

QImage blankIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Rows run bottom-up and are padded to four bytes, as in every bitmap.
int rowBytes(int width, int bpp)
{
    // Bits are rounded up to a multiple of 32, then counted as bytes: a 16-pixel mask row is (16 +
    // 31) / 32 * 4 = 4 bytes, a 48-pixel 8-bit row (384 + 31) / 32 * 4 = 48 bytes.
    return (width * bpp + 31) / 32 * 4;
}

// One bit per pixel, set where the pixel is transparent.
QByteArray andMask(const QImage& argb)
{
    const int stride = rowBytes(argb.width(), 1);
    QByteArray mask(stride * argb.height(), 0);
    for (int y = 0; y < argb.height(); ++y) {
        // Image row y goes to row height - 1 - y, since bitmap rows are stored bottom-up.
        char* row = mask.data() + (argb.height() - 1 - y) * stride;
        for (int x = 0; x < argb.width(); ++x) {
            // Alpha below 128 counts as transparent; bit 7 of each byte is the leftmost of its
            // eight pixels, so x = 10 sets 0x20 in byte 1.
            if (qAlpha(argb.pixel(x, y)) < 128)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
    }
    return mask;
}

// Colour bits: palette indices for 4 and 8 bpp, blue-green-red-alpha for 32 bpp.
QByteArray colourBits(const QImage& image, int bpp)
{
    const int stride = rowBytes(image.width(), bpp);
    QByteArray bits(stride * image.height(), 0);
    for (int y = 0; y < image.height(); ++y) {
        char* row = bits.data() + (image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            if (bpp == 4) {
                // Two pixels per byte, the even one in the high nibble: pixel 3 with index 5 ORs
                // 0x05 into byte 1.
                row[x / 2] = char(row[x / 2] | (image.pixelIndex(x, y) << (x % 2 ? 0 : 4)));
            } else if (bpp == 8) {
                row[x] = char(image.pixelIndex(x, y));
            } else {
                const QRgb pixel = image.pixel(x, y);
                row[4 * x] = char(qBlue(pixel));
                row[4 * x + 1] = char(qGreen(pixel));
                row[4 * x + 2] = char(qRed(pixel));
                row[4 * x + 3] = char(qAlpha(pixel));
            }
        }
    }
    return bits;
}

// An icon image in bitmap form: header, palette, colour bits, transparency mask. The header's
// height counts both bitmaps.
QByteArray dibImage(const QImage& image, int bpp, const QImage& argb)
{
    const QByteArray colours = colourBits(image, bpp);
    const QByteArray mask = andMask(argb);
    // 4 bpp gets 16 palette entries, 8 bpp 256, and 32 bpp none.
    const int paletteSize = bpp <= 8 ? 1 << bpp : 0;

    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Header fields in order: header size 40, width, height, one plane, bit depth, no compression,
    // byte count of colour bits and mask, then resolution and colour counts all 0.
    out << quint32(40) << qint32(image.width()) << qint32(2 * image.height()) << quint16(1)
        << quint16(bpp) << quint32(0) << quint32(colours.size() + mask.size()) << qint32(0)
        << qint32(0) << quint32(0) << quint32(0);
    for (int i = 0; i < paletteSize; ++i) {
        // Entries past the image's own colour table are written as black.
        const QRgb colour = i < image.colorCount() ? image.color(i) : 0;
        out << quint8(qBlue(colour)) << quint8(qGreen(colour)) << quint8(qRed(colour)) << quint8(0);
    }
    out.writeRawData(colours.constData(), colours.size());
    // The mask follows the colour bits at every depth, 32 bpp included, where alpha already
    // carries transparency.
    out.writeRawData(mask.constData(), mask.size());
    return data;
}

QByteArray fourBitImage(int size)
{
    const QImage flat = drawFlatIcon(size);
    // Threshold dithering with AvoidDither maps each pixel to its nearest entry of the 16-colour
    // table instead of mixing neighbours.
    const QImage indexed = flat.convertToFormat(QImage::Format_Indexed8, iconPalette16(),
                                                Qt::ThresholdDither | Qt::AvoidDither);
    return dibImage(indexed, 4, flat);
}

// The image's own most frequent colours make a calmer 256-colour picture than a fixed cube.
QVector<QRgb> mostFrequentColours(const QImage& opaque, int count)
{
    QHash<QRgb, int> frequency;
    for (int y = 0; y < opaque.height(); ++y) {
        for (int x = 0; x < opaque.width(); ++x)
            ++frequency[opaque.pixel(x, y)];
    }
    QVector<QPair<int, QRgb>> ranked;
    for (auto it = frequency.cbegin(); it != frequency.cend(); ++it)
        ranked.append({it.value(), it.key()});
    // Ties broken by colour, so the palette is the same on every run.
    std::sort(ranked.begin(), ranked.end(), std::greater<QPair<int, QRgb>>());
    QVector<QRgb> palette;
    // An image with fewer distinct colours than count gets a shorter palette.
    for (int i = 0; i < ranked.size() && i < count; ++i)
        palette.append(ranked.at(i).second);
    return palette;
}

QByteArray eightBitImage(int size)
{
    const QImage argb = drawIcon(size);
    // Alpha is dropped so colours differing only in alpha count as one; transparency returns
    // through the mask built from argb.
    const QImage opaque = argb.convertToFormat(QImage::Format_RGB32);
    const QImage indexed =
        opaque.convertToFormat(QImage::Format_Indexed8, mostFrequentColours(opaque, 256),
                               Qt::ThresholdDither | Qt::AvoidDither);
    return dibImage(indexed, 8, argb);
}

QByteArray trueColourImage(int size)
{
    const QImage argb = drawIcon(size);
    return dibImage(argb, 32, argb);
}

QByteArray pngImage(int size)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // The 256-pixel image is stored as PNG data rather than as a bitmap.
    drawIcon(size).save(&buffer, "PNG");
    return data;
}

struct IconImage
{
    int size;
    int bpp;
    QByteArray data;
};

} // namespace

QVector<QRgb> iconPalette16()
{
    return {qRgb(0, 0, 0),       qRgb(16, 22, 62),    qRgb(72, 42, 104),   qRgb(46, 54, 116),
            qRgb(22, 84, 88),    qRgb(248, 236, 196), qRgb(222, 230, 255), qRgb(120, 128, 200),
            qRgb(128, 128, 128), qRgb(192, 192, 192), qRgb(255, 255, 255), qRgb(128, 0, 0),
            qRgb(0, 128, 0),     qRgb(128, 128, 0),   qRgb(0, 128, 128),   qRgb(128, 0, 128)};
}

QImage drawIcon(int size)
{
    QImage image = blankIcon(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // 256 units map onto size pixels; at 16 px one unit is 1/16 pixel, so the 6-unit rim is 0.375
    // pixels wide.
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);

    QLinearGradient sky(0, kTile.top(), 0, kTile.bottom());
    sky.setColorAt(0.0, QColor(10, 16, 48));
    sky.setColorAt(0.6, QColor(40, 34, 92));
    sky.setColorAt(1.0, QColor(96, 52, 110));
    painter.setBrush(sky);
    painter.drawPath(tilePath());

    // The glow is drawn over the whole tile and fades to full transparency 96 units from the
    // moon's centre.
    QRadialGradient glow(QPointF(166, 76), 96);
    glow.setColorAt(0.0, QColor(250, 236, 200, 90));
    glow.setColorAt(1.0, QColor(250, 236, 200, 0));
    painter.setBrush(glow);
    painter.drawPath(tilePath());

    painter.setBrush(QColor(248, 236, 196));
    painter.drawPath(moonPath());
    painter.setBrush(QColor(222, 230, 255));
    for (const QPointF& star : {QPointF(58, 62), QPointF(96, 40), QPointF(84, 100)})
        painter.drawEllipse(star, 6, 6);

    painter.setBrush(QColor(46, 54, 116));
    painter.drawPath(farHill());
    QLinearGradient near(0, 172, 0, 248);
    near.setColorAt(0.0, QColor(30, 104, 108));
    near.setColorAt(1.0, QColor(12, 48, 54));
    painter.setBrush(near);
    painter.drawPath(nearHill());

    // The rim is stroked last, over the hills, along the tile's edge; half the 6-unit pen lies
    // outside the tile, within the 8-unit margin kTile leaves.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(120, 128, 200, 160), 6));
    painter.drawPath(tilePath());
    return image;
}

QImage drawFlatIcon(int size)
{
    const QVector<QRgb> palette = iconPalette16();
    QImage image = blankIcon(size);
    QPainter painter(&image);
    // Without antialiasing, edge pixels keep exact palette colours instead of blends.
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);

    painter.setBrush(QColor(palette.at(Night)));
    painter.drawPath(tilePath());
    painter.setBrush(QColor(palette.at(Dusk)));
    QPainterPath lowerPart;
    // The tile below y = 150 gets a second flat colour in place of drawIcon's sky gradient.
    lowerPart.addRect(0, 150, 256, 106);
    painter.drawPath(tilePath().intersected(lowerPart));
    painter.setBrush(QColor(palette.at(Moon)));
    painter.drawPath(moonPath());
    painter.setBrush(QColor(palette.at(Star)));
    for (const QPointF& star : {QPointF(58, 62), QPointF(96, 40), QPointF(84, 100)})
        painter.drawEllipse(star, 8, 8);
    painter.setBrush(QColor(palette.at(FarHill)));
    painter.drawPath(farHill());
    painter.setBrush(QColor(palette.at(NearHill)));
    painter.drawPath(nearHill());
    return image;
}

QByteArray buildIconFile()
{
    // Directory entries and image data follow this list's order.
    const QList<IconImage> images = {
        {32, 4, fourBitImage(32)},     {16, 4, fourBitImage(16)},     {48, 8, eightBitImage(48)},
        {32, 8, eightBitImage(32)},    {16, 8, eightBitImage(16)},    {256, 32, pngImage(256)},
        {48, 32, trueColourImage(48)}, {32, 32, trueColourImage(32)}, {16, 32, trueColourImage(16)},
    };

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Header: reserved 0, type 1 for an icon, then the number of images.
    out << quint16(0) << quint16(1) << quint16(images.size());
    // Data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 9 = 150 for
    // the first image.
    quint32 offset = 6 + 16 * images.size();
    for (const IconImage& image : images) {
        // A width or height of 256 is written as 0; only 4-bit images count their colours.
        const quint8 side = image.size >= 256 ? 0 : quint8(image.size);
        // Each entry holds width, height, colour count, reserved 0, one plane, bit depth, data
        // size and data offset.
        out << side << side << quint8(image.bpp == 4 ? 16 : 0) << quint8(0) << quint16(1)
            << quint16(image.bpp) << quint32(image.data.size()) << offset;
        // Each image's data starts where the previous one's ends.
        offset += image.data.size();
    }
    for (const IconImage& image : images)
        out.writeRawData(image.data.constData(), image.data.size());
    return file;
}
