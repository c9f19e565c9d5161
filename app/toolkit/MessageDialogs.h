// The modal message boxes of the window: a warning asking "&Yes" or "&No",
// or an information with "OK". The caller waits for the answer while the
// event loop goes on, so timers and received data are still handled.
#pragma once

#include <QString>

enum TMsgDlgType { mtWarning, mtInformation };
enum TMsgDlgButtons { mbYesNo, mbOK };
enum TModalResult { mrOk, mrYes, mrNo };

// Enter chooses "&Yes" (or "OK"); Escape or closing the box chooses "&No"
// (or "OK"). A carriage return in the text breaks the line.
TModalResult MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);
