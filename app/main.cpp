#include "app/Application.h"
#include "app/Main.h"

int main(int argc, char* argv[])
{
    TApplication Application(argc, argv);
#ifdef QUMO_PROGRAM_NAME
    // Installed under another name, the program keeps the title of its build.
    Application.setApplicationName(TApplication::TitleOf(QStringLiteral(QUMO_PROGRAM_NAME)));
#endif
    TForm1 Form1;
    Form1.show();
    Application.exec();
    return 0;
}
