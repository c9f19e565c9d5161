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
void RegisterRecreation()
{
    static bool Tried = false;
    if (Tried)
        return;
    Tried = true;
    const QString Recreation = QStringLiteral("wine/fonts/ms_sans_serif.ttf");
    const QStringList Files = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, Recreation);
    for (const QString& File : Files)
        if (QFontDatabase::addApplicationFont(File) >= 0)
            return;
}

QFont Face(int PixelSize, const QStringList& Families)
{
    QFont Font;
    Font.setFamilies(Families);
    Font.setPixelSize(PixelSize);
    return Font;
}

} // namespace

QFont Regular(const QList<TCaptionRoom>& Captions)
{
    RegisterRecreation();
    constexpr int Smallest = 8;
    QFont Font = Face(11, QStringList{QStringLiteral("MS Sans Serif")} + StandIns);
    const auto Fits = [&Font, &Captions] {
        const QFontMetrics Metrics(Font);
        for (const TCaptionRoom& Caption : Captions)
            if (Metrics.horizontalAdvance(Caption.first) > Caption.second)
                return false;
        return true;
    };
    while (Font.pixelSize() > Smallest && !Fits())
        Font.setPixelSize(Font.pixelSize() - 1);
    return Font;
}

QFont Large()
{
    RegisterRecreation();
    QFont Font = Face(21, QStringList{QStringLiteral("MS Sans Serif")} + StandIns);
    // The recreation holds one bitmap size; a larger one needs a scalable face.
    if (QFontInfo(Font).pixelSize() != Font.pixelSize())
        Font = Face(21, StandIns);
    Font.setBold(true);
    return Font;
}

} // namespace FormFonts
