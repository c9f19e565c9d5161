// What the window's upload handlers decide, without the window: which
// command or record goes out, what each reply means, when a box opens and
// what its answer does. TForm1's handlers call these one to one and do what
// they ask through Window; a model check drives a copy of them in scripted
// time. Where a step must show a modal box or pause the thread, it stops
// and proceed() says so: the window shows the box (its loop running, so
// that these steps run again meanwhile) or sleeps, and tells the steps.
#pragma once

#include "firmware/FirmwareLineList.h"
#include "protocol/HostExchange.h"

#include <QByteArray>

#include <optional>
#include <vector>

class UploadSteps {
public:
    // The window's side: its clock, its port, its timer and its controls.
    class Window {
    public:
        virtual qint64 elapsedMs() const = 0;
        // To the port the port box names.
        virtual void write(const QByteArray& bytes) = 0;
        // The retransmission timer: switching it on while it runs keeps its interval.
        virtual void setTimerEnabled(bool enabled) = 0;
        virtual void resetProgress() = 0;
        virtual void stepProgress() = 0;
        virtual void showVersion(const QByteArray& caption) = 0;
        virtual void setUploadEnabled(bool enabled) = 0;
        virtual void focusUpload() = 0;
        // Drops what the port received that ends no line yet.
        virtual void discardUnfinishedLine() = 0;
        virtual const FirmwareLineList& firmwareLines() const = 0;
        virtual const QByteArray& newVersion() const = 0;

    protected:
        ~Window() = default;
    };

    enum class Box { Confirmation, Completion };
    // What the window must do before the steps can go on.
    enum class Next { Nothing, ShowBox, Pause };

    // The window is shown: no upload of an earlier showing goes on.
    void formShown() { UploadActive = false; }
    // The clicks and the timer's tick.
    void uploadClicked(Window& window);
    void instantUploadClicked(Window& window);
    void forceUploadClicked(Window& window);
    void disconnected(Window& window);
    // A new file ends any upload of the old one, so the device never gets
    // records of two files: no acknowledgement counts, nothing is resent.
    void fileChanged(Window& window);
    void timerTicked(Window& window);
    // A read of the port left its text as `received`: the lines it completed wait to be acted on.
    void received(QByteArray& received, Window& window);
    // A poll found nothing more in the port's input: a line left quiet for
    // late answers is over once a read, this or one with bytes, comes after
    // its end (proceed() then says what follows).
    void nothingReceived(QByteArray& received, Window& window);
    // The driver closed `port` because its device is gone; `shownPort` is
    // the port box's number. The warning to show, when an upload ends so.
    std::optional<QByteArray> portLost(int port, int shownPort, Window& window);

    // LastCommand goes out, now and with each tick while the timer runs;
    // `forDoubt`: at once, because a reply may be a late copy's.
    void sendCommand(const QByteArray& bytes, Window& window, bool forDoubt = false);
    // Acts on the replies that wait, until one needs a box or the pause.
    Next proceed(Window& window);
    // The box that proceed() asked for, now open, and its text.
    Box openBox() const { return boxes.back(); }
    const QByteArray& boxText() const { return text; }
    // The innermost open box was closed; `yes` for the confirmation's Yes.
    void boxClosed(bool yes, Window& window);
    // The pause before the first record is over: record 0 goes out.
    void pauseOver(Window& window);

    bool uploadActive() const { return UploadActive; }
    // The line is left quiet for late answers, until the moment given (a
    // poll after it ends the wait).
    bool leavingLineQuiet() const { return QuietLine && Exchange.outstanding(); }
    std::optional<qint64> quietAtMs() const { return Exchange.quietAtMs(); }
    qint32 recordIndex() const { return RecordIndex; }
    const QByteArray& lastCommand() const { return LastCommand; }
    // The upload the person confirmed (or a record started) is under way, or a command of it waits.
    bool uploading() const;

private:
    using Item = HostExchange::Item;

    // How far the loaded file's records have gone out: a reply can only
    // confirm a record that was sent in the upload under way.
    enum class RecordsSent { None, ThisUpload, EarlierUpload };

    // A new command or record is outstanding, and its first copy goes out.
    void sendItem(Item what, const QByteArray& bytes, Window& window);
    void actOnReply(const HostExchange::Reply& reply, Window& window);
    // Once a read came after the end of a line left quiet, what the copies
    // came to: taken, or another copy. False while it stays quiet.
    bool endQuietLineIfOver(Window& window);
    // The device took what was outstanding, or spoke unasked.
    void taken(const QByteArray& line, Window& window);
    void versionReply(const QByteArray& deviceVersion, Window& window);
    void startRecords(Window& window);
    void acknowledgement(Window& window);
    void complete(Window& window);
    void ask(Box box, QByteArray boxText);
    bool asking() const;
    static bool hasFirmwareRecords(const Window& window);
    // The entry of the firmware lines; an index outside them fails as a list does.
    static QByteArray recordAt(const Window& window, qint32 index);

    HostExchange Exchange;
    RecordsSent Sent = RecordsSent::None;
    qint32 RecordIndex = 0;
    QByteArray LastCommand;
    bool UploadActive = false;
    // The boxes open, innermost last; one asked for is shown before anything else happens.
    std::vector<Box> boxes;
    bool boxAsked = false;
    QByteArray text;
    bool pauseAsked = false;
    // Copies of the outstanding item sent at once for doubt, and whether
    // its doubt outlasted them, so that nothing goes out until no copy
    // before can be answered.
    int DoubtCopies = 0;
    bool QuietLine = false;
    // Since when some reading has the device behind (-1: none has).
    qint64 DoubtSinceMs = -1;
};
