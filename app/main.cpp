#include "Application.h"
#include "Main.h"

int main(int argc, char* argv[])
{
    TApplication Application(argc, argv);
    TForm1 Form1;
    Form1.show();
    Application.exec();
    return 0;
}
