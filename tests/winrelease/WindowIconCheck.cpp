// Checks the icons that Wine's X11 driver gives a window (_NET_WM_ICON, made
// from the icons that Windows would draw in its title bar and task bar): a
// small and a large one of the given sizes, each the very image of that size
// in the .ico, neither Windows' generic icon nor one scaled from another size.
//
//   qumo_window_icon_check <window id> <file.ico> <small size> <large size>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QList>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The images of a _NET_WM_ICON property: width, height, then that many ARGB pixels, again and again.
QList<QImage> iconsOf(xcb_connection_t* connection, xcb_window_t window)
{
    const QByteArray name("_NET_WM_ICON");
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, true, name.size(), name.constData()), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, false, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 22),
                               nullptr),
        &std::free);
    if (!property || property->format != 32)
        return {};
    const auto* words = static_cast<const quint32*>(xcb_get_property_value(property.get()));
    const int count = xcb_get_property_value_length(property.get()) / 4;
    QList<QImage> icons;
    for (int at = 0; at + 2 <= count;) {
        const int width = int(words[at]);
        const int height = int(words[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + width * height > count)
            break;
        QImage icon(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                icon.setPixel(x, y, words[at++]);
        icons.append(icon);
    }
    return icons;
}

QImage imageOfSize(const QString& file, int size)
{
    QImageReader reader(file);
    do {
        const QImage image = reader.read();
        if (image.size() == QSize(size, size))
            return image;
    } while (reader.jumpToNextImage());
    return {};
}

// The same picture, but for rounding: Wine hands the icon to X premultiplied
// by its coverage and back, which moves a faint edge pixel's colour.
bool samePicture(const QImage& shown, const QImage& own)
{
    if (shown.size() != own.size())
        return false;
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = own.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    constexpr int rounding = 2;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qAlpha(p) - qAlpha(q)) > rounding || qAbs(qRed(p) - qRed(q)) > rounding
                || qAbs(qGreen(p) - qGreen(q)) > rounding || qAbs(qBlue(p) - qBlue(q)) > rounding)
                return false;
        }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt finds its .ico reader among the plugins of the application.
    QCoreApplication application(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <window id> <file.ico> <small size> <large size>\n", argv[0]);
        return 2;
    }
    bool ok = false;
    const auto window = xcb_window_t(QByteArray(argv[1]).toULong(&ok, 0));
    const QString file = QString::fromLocal8Bit(argv[2]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!ok || xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X display, or %s is no window id\n", argv[1]);
        return 2;
    }
    const QList<QImage> icons = iconsOf(connection, window);
    xcb_disconnect(connection);
    int failures = 0;
    for (const char* size : {argv[3], argv[4]}) {
        const int side = QByteArray(size).toInt();
        const QImage own = imageOfSize(file, side);
        bool shown = false;
        for (const QImage& icon : icons)
            shown = shown || samePicture(icon, own);
        std::printf("%dx%d: %s\n", side, side,
                    own.isNull() ? "no such image in the .ico"
                    : shown      ? "the window shows the .ico's image"
                                 : "the window does not show the .ico's image");
        failures += shown ? 0 : 1;
    }
    if (failures > 0) {
        std::printf("the window's icons:");
        for (const QImage& icon : icons)
            std::printf(" %dx%d", icon.width(), icon.height());
        std::printf("\n");
    }
    return failures > 0 ? 1 : 0;
}
