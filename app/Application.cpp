/*
 * Turns an exception that escapes an event's handling into a modal error box. notify passes what
 * it catches to HandleException, which rethrows it to learn its text, and the box takes its title
 * from the name that the constructor derives from the executable's path.
 */
#include "app/Application.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

TApplication::TApplication(int& Argc, char** Argv)
    : QApplication(Argc, Argv)
{
    setApplicationName(TitleOf(applicationFilePath()));
#ifndef Q_OS_WIN
    // The desktop entry's name lets a Wayland compositor match the window to
    // qumo-uploader.desktop; X11 task bars read the icon from the window.
    setDesktopFileName(QStringLiteral("qumo-uploader"));
    QIcon Icon;
    for (QDirIterator Sizes(QStringLiteral(":/icons/hicolor"), {QStringLiteral("qumo-uploader.png")}, QDir::Files,
                            QDirIterator::Subdirectories);
         Sizes.hasNext();)
        Icon.addFile(Sizes.next());
    setWindowIcon(Icon);
#endif
}

bool TApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

QString TApplication::TitleOf(const QString& ExecutablePath)
{
    // The path /opt/LOADER.v2.exe gives LOADER here and Loader as the result.
    const QString Name = QFileInfo(ExecutablePath).fileName().section(u'.', 0, 0);
    return Name.left(1) + Name.mid(1).toLower();
}

QString TApplication::Title()
{
    return applicationName();
}

QString TApplication::ErrorText(const QString& Message)
{
    // The emptiness test comes first because back() needs a character. "Failed" gains a full stop
    // and "Failed!" does not, while "Why?" becomes "Why?." since the question mark sorts above it.
    return !Message.isEmpty() && Message.back() > u'.' ? Message + u'.' : Message;
}

void TApplication::HandleException(std::exception_ptr Failure)
{
    QString Message;
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& Error) {
        Message = QString::fromLocal8Bit(Error.what());
    } catch (...) {
        Message = QStringLiteral("Unknown failure");
    }
    QMessageBox Box;
    Box.setWindowTitle(Title());
    Box.setIcon(QMessageBox::Critical);
    // Keeps a message that holds angle brackets from being drawn as markup.
    Box.setTextFormat(Qt::PlainText);
    Box.setText(ErrorText(Message));
    QPushButton* Ok = Box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    Box.setDefaultButton(Ok);
    Box.setEscapeButton(Ok);
    Box.exec();
}
