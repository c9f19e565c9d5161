// bench-startup-minimal [--caption]: the reference start-up, one plain widget
// of the uploader's size shown, up to its first frame. With --caption the
// widget is a label with one line of text, which a plain widget never
// draws: the first text costs a program its font set-up.
#include "FirstFrame.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const bool caption = argc > 1 && QByteArray(argv[1]) == "--caption";
    const std::unique_ptr<QWidget> window = caption ? std::make_unique<QLabel>(QStringLiteral("Select hex-file"))
                                                    : std::make_unique<QWidget>();
    window->resize(403, 340);
    FirstFrame frame(window.get());
    window->show();
    return application.exec();
}
