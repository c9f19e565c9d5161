// Preloaded into the packaged window by the package tests. It prints one line
// when the first frame reaches the screen, and from then on closes the
// windows, as a person would, once its standard input ends.
#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

void closeWindowsWhenInputEnds()
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(input, &QSocketNotifier::activated, [input] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) > 0)
            return;
        input->setEnabled(false);
        QMetaObject::invokeMethod(QCoreApplication::instance(), "closeAllWindows", Qt::QueuedConnection);
    });
}

} // namespace

// Widgets hand every finished frame to this call; the probe's definition
// comes first in the lookup and passes the frame on to Qt's own.
void QBackingStore::flush(const QRegion& region, QWindow* window, const QPoint& offset)
{
    using Flush = void (*)(QBackingStore*, const QRegion&, QWindow*, const QPoint&);
    static const auto qtFlush
        = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint"));
    qtFlush(this, region, window, offset);

    static bool reported = false;
    QWindow* shown = window ? window : this->window();
    if (reported || region.isEmpty() || !shown)
        return;
    reported = true;
    std::printf("first frame: application \"%s\", desktop file \"%s\", window \"%s\", %dx%d\n",
                qPrintable(QCoreApplication::applicationName()), qPrintable(QGuiApplication::desktopFileName()),
                qPrintable(shown->title()), shown->width(), shown->height());
    std::fflush(stdout);
    closeWindowsWhenInputEnds();
}
