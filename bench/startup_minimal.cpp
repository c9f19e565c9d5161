// bench-startup-minimal: the reference start-up, one plain widget of the
// uploader's size shown, up to its first frame.
#include "FirstFrame.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(403, 340);
    FirstFrame frame(&window);
    window.show();
    return application.exec();
}
