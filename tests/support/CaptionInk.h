// The ink of a caption in a screenshot, and whether its height is the
// design's at the screen's scale. A face whose glyphs stay at their 1x size
// on a screen that scales keeps its ink height and spreads only its advances.
#pragma once

#include <QHash>
#include <QImage>
#include <QRect>
#include <QtMath>

// The bounding box of the pixels in `area` that stand out from its
// background, the colour that most of its pixels have.
inline QRect inkIn(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto colour = counts.cbegin(); colour != counts.cend(); ++colour)
        if (colour.value() > most) {
            most = colour.value();
            background = colour.key();
        }
    // Darker or more coloured than the background by more than a third of
    // the range: a glyph's body, not its blended edge or a style's shading.
    constexpr int contrast = 85;
    const auto stands = [background](QRgb pixel) {
        return qAbs(qRed(pixel) - qRed(background)) > contrast || qAbs(qGreen(pixel) - qGreen(background)) > contrast
               || qAbs(qBlue(pixel) - qBlue(background)) > contrast;
    };
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (stands(image.pixel(x, y)))
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// Whether ink of that height is as tall as a caption of `designHeight` at
// scale 1 drawn at `scale`: a scalable face's glyphs differ a little from the
// design's bitmaps, by a device pixel or a tenth.
inline bool inkHeightAtScale(int inkHeight, int designHeight, qreal scale)
{
    const qreal expected = designHeight * scale;
    return qAbs(inkHeight - expected) <= qMax(1.0, expected / 10);
}

// Where a caption lies in logical pixels, in the device pixels of a
// screenshot at `scale`, inside by `bevel` device pixels.
inline QRect onScreen(const QRect& logical, qreal scale, int bevel = 0)
{
    const QRectF device(QPointF(logical.topLeft()) * scale, QSizeF(logical.size()) * scale);
    return device.toAlignedRect().adjusted(bevel, bevel, -bevel, -bevel);
}
