// Checks a screenshot of the window taken at a scale against one taken at
// scale 1: the window must be as much larger, and each caption's ink as
// much taller. The captions come one a line on standard input, placed in the
// window's logical pixels:
//
//   NAME X Y WIDTH HEIGHT
//
//   qumo_caption_ink_check <screenshot at scale 1> <screenshot> <scale>
#include "CaptionInk.h"

#include <QImage>
#include <QSizeF>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <screenshot at scale 1> <screenshot> <scale>\n", argv[0]);
        return 2;
    }
    const QImage plain(QString::fromLocal8Bit(argv[1]));
    const QImage shot(QString::fromLocal8Bit(argv[2]));
    const qreal scale = QByteArray(argv[3]).toDouble();
    if (plain.isNull() || shot.isNull() || scale <= 0) {
        std::fprintf(stderr, "cannot read %s or %s, or %s is no scale\n", argv[1], argv[2], argv[3]);
        return 2;
    }
    const QSize expected = (QSizeF(plain.size()) * scale).toSize();
    if (shot.size() != expected) {
        std::printf("the window is %dx%d px; at scale %g it should be %dx%d\n", shot.width(), shot.height(), scale,
                    expected.width(), expected.height());
        return 1;
    }
    QTextStream input(stdin);
    int captions = 0;
    int failures = 0;
    while (!input.atEnd()) {
        const QStringList fields = input.readLine().split(u' ', Qt::SkipEmptyParts);
        if (fields.isEmpty())
            continue;
        if (fields.size() != 5) {
            std::fprintf(stderr, "not a caption: %s\n", qPrintable(fields.join(u' ')));
            return 2;
        }
        const QRect logical(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
        const QRect unscaled = inkIn(plain, logical);
        const QRect ink = inkIn(shot, onScreen(logical, scale));
        const bool tall = !unscaled.isEmpty() && !ink.isEmpty() && inkHeightAtScale(ink.height(), unscaled.height(), scale);
        std::printf("%s: ink %dx%d px at scale 1, %dx%d px at scale %g: %s\n", qPrintable(fields[0]), unscaled.width(),
                    unscaled.height(), ink.width(), ink.height(), scale, tall ? "as much taller" : "not as much taller");
        ++captions;
        failures += tall ? 0 : 1;
    }
    if (captions == 0) {
        std::fprintf(stderr, "no captions on standard input\n");
        return 2;
    }
    return failures > 0 ? 1 : 0;
}
