// bench-startup-window: the uploader's own start-up (its application object
// and window, shown) up to the window's first frame.
#include "app/Application.h"
#include "FirstFrame.h"
#include "app/Main.h"

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    TForm1 form;
    FirstFrame frame(&form);
    form.show();
    return application.exec();
}
