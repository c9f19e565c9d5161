#include "app/toolkit/FormFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStandardPaths>

namespace FormFonts {

namespace {

const QString Design = QStringLiteral("MS Sans Serif");

// Scalable faces close to MS Sans Serif, tried in this order.
const QStringList StandIns = {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                              QStringLiteral("Liberation Sans")};

// Scalable faces drawn to MS Sans Serif's measures, for a screen that its
// bitmaps do not fit: Windows' own outline of it, then Tahoma, its successor
// in Windows' dialogs, which Wine's fonts bring too.
const QStringList OutlineTwins = {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                                  QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};

// A face of Wine's (Debian's fonts-wine), registered once, when first needed.
void registerWineFace(const QString& fileName)
{
    static QStringList tried;
    if (tried.contains(fileName))
        return;
    tried.append(fileName);
    const QString path = QStringLiteral("wine/fonts/") + fileName;
    const QStringList files = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, path);
    for (const QString& file : files)
        if (QFontDatabase::addApplicationFont(file) >= 0)
            return;
}

QFont face(int pixelSize, const QStringList& families)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

// The face of the design with Wine's recreation of it (a bitmap face) at hand.
QFont designFace(int pixelSize)
{
    registerWineFace(QStringLiteral("ms_sans_serif.ttf"));
    return face(pixelSize, QStringList{Design} + StandIns);
}

// Whether the font draws glyphs of their own at the screen's device pixels:
// a bitmap face holds them at its own sizes only, and Qt would draw its 1x
// glyphs at the larger advances.
bool drawnAtScale(const QFont& font, qreal devicePixelRatio)
{
    const QFontInfo resolved(font);
    return qFuzzyCompare(devicePixelRatio, 1.0)
           || QFontDatabase::isSmoothlyScalable(resolved.family(), resolved.styleName());
}

bool captionsFit(const QFont& font, const QList<TCaptionRoom>& captions)
{
    const QFontMetrics metrics(font);
    for (const TCaptionRoom& caption : captions)
        if (metrics.horizontalAdvance(caption.first) > caption.second)
            return false;
    return true;
}

// A scalable face in place of a bitmap one: as large as its letters can be
// without standing taller than the bitmap's capitals or lines, then made
// narrower until the captions fit their rooms, which the bitmap's fill.
QFont outlineTwin(const QFont& bitmap, const QList<TCaptionRoom>& captions)
{
    registerWineFace(QStringLiteral("tahoma.ttf"));
    const QFontMetricsF design(bitmap);
    const auto within = [&design](const QFont& candidate) {
        const QFontMetricsF metrics(candidate);
        return metrics.height() <= design.height() && metrics.capHeight() <= design.capHeight();
    };
    QFont font = face(bitmap.pixelSize(), OutlineTwins);
    for (QFont larger = face(font.pixelSize() + 1, OutlineTwins); within(larger);
         larger.setPixelSize(larger.pixelSize() + 1))
        font = larger;
    constexpr int Narrowest = 75;
    font.setStretch(QFont::Unstretched);
    while (font.stretch() > Narrowest && !captionsFit(font, captions))
        font.setStretch(font.stretch() - 1);
    return font;
}

} // namespace

QFont regular(const QList<TCaptionRoom>& captions, qreal devicePixelRatio)
{
    constexpr int Smallest = 8;
    QFont font = designFace(11);
    if (!drawnAtScale(font, devicePixelRatio))
        font = outlineTwin(font, captions);
    while (font.pixelSize() > Smallest && !captionsFit(font, captions))
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

QFont large(qreal devicePixelRatio)
{
    QFont font = designFace(21);
    // The recreation holds no 21 px bitmap; a scalable face draws it.
    if (QFontInfo(font).pixelSize() != font.pixelSize() || !drawnAtScale(font, devicePixelRatio))
        font = face(21, StandIns);
    font.setBold(true);
    return font;
}

} // namespace FormFonts
