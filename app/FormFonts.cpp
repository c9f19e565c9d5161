#include "FormFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStandardPaths>

namespace FormFonts {

namespace {

// Scalable faces close to MS Sans Serif, tried in this order.
const QStringList StandIns = {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                              QStringLiteral("Liberation Sans")};

// Wine's recreation of the face (Debian's fonts-wine), registered once.
void registerRecreation()
{
    static bool tried = false;
    if (tried)
        return;
    tried = true;
    const QString recreation = QStringLiteral("wine/fonts/ms_sans_serif.ttf");
    const QStringList files = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, recreation);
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

} // namespace

QFont regular(const QList<TCaptionRoom>& captions)
{
    registerRecreation();
    constexpr int Smallest = 8;
    QFont font = face(11, QStringList{QStringLiteral("MS Sans Serif")} + StandIns);
    const auto fits = [&font, &captions] {
        const QFontMetrics metrics(font);
        for (const TCaptionRoom& caption : captions)
            if (metrics.horizontalAdvance(caption.first) > caption.second)
                return false;
        return true;
    };
    while (font.pixelSize() > Smallest && !fits())
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

QFont large()
{
    registerRecreation();
    QFont font = face(21, QStringList{QStringLiteral("MS Sans Serif")} + StandIns);
    // The recreation holds one bitmap size; a larger one needs a scalable face.
    if (QFontInfo(font).pixelSize() != font.pixelSize())
        font = face(21, StandIns);
    font.setBold(true);
    return font;
}

} // namespace FormFonts
