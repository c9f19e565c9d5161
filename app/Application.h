// TApplication: the application object. A failure that escapes the handling
// of an event is reported in the standard error box, and the program goes on.
#pragma once

#include <QApplication>

#include <exception>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& Argc, char** Argv);

    bool notify(QObject* Receiver, QEvent* Event) override;

    // The executable's name up to its first full stop, its first letter as
    // it is and every further letter in lower case.
    static QString TitleOf(const QString& ExecutablePath);
    // The application's name: the title of its executable unless the program
    // sets another.
    static QString Title();
    // The message as the error box shows it: "." added unless it ends in a
    // character that sorts at or below ".".
    static QString ErrorText(const QString& Message);
    // Shows the error box for a caught failure and returns when it is closed.
    static void HandleException(std::exception_ptr Failure);
};
