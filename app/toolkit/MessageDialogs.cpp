#include "app/toolkit/MessageDialogs.h"

#include "app/toolkit/ShownText.h"
#include "app/toolkit/WrappingMessageBox.h"

#include <QPushButton>

TModalResult MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons)
{
    // No parent: the box is centred on the screen and blocks the whole
    // application. Plain text, since file and device texts end up in it.
    WrappingMessageBox Box;
    Box.setWindowTitle(DlgType == mtWarning ? QStringLiteral("Warning") : QStringLiteral("Information"));
    Box.setIcon(DlgType == mtWarning ? QMessageBox::Warning : QMessageBox::Information);
    Box.setTextFormat(Qt::PlainText);
    QString Text = ShownText(Msg);
    Box.setText(Text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n'));
    if (Buttons == mbOK) {
        QPushButton* Ok = Box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        Box.setDefaultButton(Ok);
        Box.setEscapeButton(Ok);
        Box.exec();
        return mrOk;
    }
    QPushButton* Yes = Box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* No = Box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    Box.setDefaultButton(Yes);
    Box.setEscapeButton(No);
    Box.exec();
    return Box.clickedButton() == Yes ? mrYes : mrNo;
}
