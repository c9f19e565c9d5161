// qumo-bootloader: a simulated bootloader on a pseudo-terminal, registered
// as a COM number, for trying and testing an uploader without hardware.
#include "DeviceTimeline.h"
#include "PtyLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <limits>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// Written by the signal handler and read by Simulator::run(). A handler may do little more than
// set a flag of this type, so the real shutdown happens in the loop.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// The longest nap between two looks at the line and the clock.
constexpr qint64 LongestWaitNs = 10'000'000;
// A wake-up comes some tens of microseconds after the moment it was set for:
// before a reply byte is due the loop wakes this much early and waits out
// the rest on the clock, so that the byte goes out at its moment, not later.
constexpr qint64 WakeEarlyNs = 60'000;

// The stream is made on first use and shared by all messages. Callers finish a line with Qt::endl,
// which also flushes, so a program reading through a pipe sees each line as it is printed.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Shows bytes outside printable ASCII as two hex digits: "OK" with its carriage return prints as
// OK\x0d. A backslash is printable and passes as it is.
QString printable(const QByteArray& bytes)
{
    QString text;
    for (char c : bytes) {
        const auto byte = quint8(c);
        text += (byte >= 0x20 && byte < 0x7F) ? QString(QChar(byte)) : QStringLiteral("\\x%1").arg(byte, 2, 16, QChar('0'));
    }
    return text;
}

// Pads to four digits but never cuts: 0x100 prints as 0x0100, and 0x12345 keeps all five digits.
QString hexAddress(quint32 address)
{
    return QStringLiteral("0x%1").arg(address, 4, 16, QChar('0'));
}

// Couples the line to the device's timeline in a single loop. Bytes read from the line go into the
// timeline, and bytes it releases go through unsent back to the line. The line is borrowed and
// must outlive this object; the options are copied.
class Simulator {
public:
    Simulator(PtyLink& line, const DeviceOptions& options, QString imagePath, bool once, bool verbose)
        : line(line), options(options), timeline(options), imagePath(std::move(imagePath)), once(once), verbose(verbose)
    {
        // The times handed to the timeline are nanoseconds since this moment, and the timeline's
        // moments are compared with the same clock.
        clock.start();
    }

    // Runs until a signal, a finished --once run or a device that vanishes, and returns the exit
    // code: 3 for vanishing, 0 otherwise. Each round waits, reads, lets the timeline act, writes,
    // and only then looks at what the device has become.
    int run()
    {
        while (!stopRequested) {
            waitForWork();
            // One clock reading serves the whole round, so input and due replies are judged by the
            // same moment.
            const qint64 now = clock.nsecsElapsed();
            char buffer[4096];
            // The timeout is zero because waitForWork() has done the waiting. It may have returned
            // for time or for room to write, so whether there is input has to be asked again.
            pollfd ready{line.master(), POLLIN, 0};
            ::poll(&ready, 1, 0);
            // Without input this is 0, and a failing read gives -1; neither is passed on to the
            // timeline.
            const ssize_t got = (ready.revents & POLLIN) ? ::read(line.master(), buffer, sizeof buffer) : 0;
            if (got > 0)
                timeline.receive(QByteArray(buffer, got), now);
            else if (ready.revents & POLLHUP)
                ::usleep(10000); // nobody has the port open yet
            // Runs after receive(), so that input from this round is already known when the
            // timeline decides what is due.
            const QByteArray due = timeline.run(now);
            if (verbose && !due.isEmpty())
                out() << "sent " << printable(due) << Qt::endl;
            // New bytes go behind those the line has not accepted yet, which keeps the replies in
            // order.
            unsent += due;
            sendWhatFits();
            const BootloaderDevice& device = timeline.device();
            // The device's count is compared with the count at the last write, so a completed
            // image is written in the round that sees it and not again in later rounds.
            if (device.stats().imagesCompleted > imagesWritten) {
                imagesWritten = device.stats().imagesCompleted;
                writeImage();
            }
            // The wait starts at the first round that sees the application running. With
            // --new-board-after 5000 the board is replaced in the first round at least
            // 5,000,000,000 ns later.
            if (device.runsApplication() && options.newBoardAfterNs > 0) {
                if (applicationSinceNs < 0)
                    applicationSinceNs = now;
                if (now - applicationSinceNs >= options.newBoardAfterNs) {
                    timeline.replaceBoard();
                    // Back to -1, so that the next board's application gets its own full wait.
                    applicationSinceNs = -1;
                    out() << "a new board is on the line" << Qt::endl;
                }
            }
            // The device stays hung from round to round, so the flag keeps the message to a single
            // line.
            if (device.hung() && !saidHung) {
                saidHung = true;
                out() << "hanging after " << device.stats().recordsStored << " records, as asked" << Qt::endl;
            }
            // Tested after sendWhatFits(), so bytes due in this round have been offered to the
            // line before it closes. Closing also removes the link, which is therefore gone before
            // the summary is printed.
            if (device.shouldVanish()) {
                out() << "vanishing after " << device.stats().recordsStored << " records, as asked" << Qt::endl;
                line.close();
                return finish(3);
            }
            // A completed image is not enough to stop: its replies must have left the timeline and
            // then the unsent queue as well, or the host would miss the last one.
            if (once && imagesWritten > 0 && timeline.repliesSent() && unsent.isEmpty()) {
                ::usleep(300000); // let the host read the last reply before the line closes
                return finish(0);
            }
        }
        return finish(0);
    }

private:
    // Until the line has input, or room for what waits to be sent, or the
    // device has something to do. Every moment is the timeline's own, so a
    // late wake-up never moves the ones after it.
    void waitForWork()
    {
        const qint64 next = timeline.nextEventNs();
        // Only a reply byte needs an exact moment. Other events are served by an ordinary wake-up,
        // which may come slightly late.
        const bool sending = next != DeviceTimeline::Never && next == timeline.nextSendNs();
        // A byte due at 5,000,000 ns sets the wake-up for 4,940,000 ns, and the loop at the end
        // covers the remaining 60,000 ns.
        const qint64 wakeNs = sending ? next - WakeEarlyNs : next;
        const qint64 now = clock.nsecsElapsed();
        // A moment already past gives 0, so the poll returns at once. The upper bound makes the
        // loop look at stopRequested at least every 10 ms or so, even when nothing is scheduled.
        const qint64 waitNs = next == DeviceTimeline::Never ? LongestWaitNs : std::clamp<qint64>(wakeNs - now, 0, LongestWaitNs);
        // The seconds field can stay 0 because the wait never exceeds 10,000,000 ns, well below
        // the one second that the nanoseconds field must not reach.
        const timespec timeout{0, long(waitNs)};
        // Room is asked for only while bytes wait. An idle line usually has room, so asking for it
        // all the time would end each wait at once and keep the processor busy.
        pollfd ready{line.master(), short(POLLIN | (unsent.isEmpty() ? 0 : POLLOUT)), 0};
        // Returns when the line is ready or the poll was interrupted, when no byte is due next, or
        // when the byte is still more than 60,000 ns away because the wait was capped. In the last
        // case the next round waits again.
        if (::ppoll(&ready, 1, &timeout, nullptr) != 0 || !sending || next - clock.nsecsElapsed() > WakeEarlyNs)
            return;
        // Spins on the clock instead of sleeping, since another sleep could overshoot the moment.
        // It lasts 60,000 ns at most, by the check above.
        while (clock.nsecsElapsed() < next) {
        }
    }

    void sendWhatFits()
    {
        if (unsent.isEmpty())
            return;
        // The descriptor does not block, so the line may take only part of the bytes. A failing
        // write gives -1 and leaves the whole queue for the next round.
        const ssize_t done = ::write(line.master(), unsent.constData(), unsent.size());
        if (done > 0)
            unsent.remove(0, done); // the rest when the line has room again
    }

    // Opening for writing empties the file first, so a later image replaces an earlier one. A
    // failure is reported but does not stop the simulation.
    void writeImage()
    {
        const FlashImage& image = timeline.device().image();
        const QByteArray contents = image.contents();
        QFile file(imagePath);
        // A write that stores fewer bytes than asked counts as a failure, just like a file that
        // does not open.
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
            out() << "cannot write the image to " << imagePath << Qt::endl;
            return;
        }
        out() << "image " << (image.ended() ? "complete" : "unfinished") << ": " << contents.size() << " bytes";
        // An image without data has no lowest or highest address to print.
        if (!image.isEmpty())
            out() << " from " << hexAddress(image.lowestAddress()) << " to " << hexAddress(image.highestAddress());
        out() << ", written to " << imagePath << Qt::endl;
    }

    // Saves what is left, prints the totals and hands the exit code back unchanged, so that run()
    // can end with a single return.
    int finish(int code)
    {
        const BootloaderDevice& device = timeline.device();
        // Completed images have been written by run() already, so only one that holds data but
        // never ended is saved here. An empty one is skipped and leaves the file as it was.
        if (!device.imageComplete() && !device.image().isEmpty())
            writeImage();
        const DeviceStats& s = device.stats();
        const LineStats& l = timeline.stats();
        out() << "records stored " << s.recordsStored << ", repeated " << s.recordsRepeated << ", copies "
              << s.copiesReceived << ", rejected " << s.recordsRejected << " (on purpose " << s.rejectsInjected
              << ", corrupted " << s.recordsCorrupted << ", malformed " << s.recordsMalformed << ", broken " << s.brokenAnsweredNo << "); replies dropped "
              << s.repliesDropped << "; line bytes lost " << l.bytesLost << ", garbled " << l.bytesGarbled
              << ", lost while busy " << l.lostWhileBusy << ", lost while erasing " << l.lostWhileErasing
              << "; command input discarded " << s.inputDiscarded << "; flash bytes overwritten " << s.bytesOverwritten
              << "; images completed " << s.imagesCompleted << "; slow sector erases " << s.slowSectorErases
              << "; reply bytes lost " << l.replyBytesLost << ", reply bytes garbled " << l.replyBytesGarbled
              << "; stray bytes " << l.strayBytes << "; restarts on end " << s.restartsOnEnd << " (input bytes ignored "
              << s.ignoredAfterRestart << ")" << Qt::endl;
        return code;
    }

    PtyLink& line;
    DeviceOptions options;
    DeviceTimeline timeline;
    QString imagePath;
    bool once;
    bool verbose;
    // The device's image count at the last call of writeImage(). It advances even if the file
    // could not be written, so a failure is not retried each round.
    int imagesWritten = 0;
    qint64 applicationSinceNs = -1; // when the board on the line started its application
    bool saidHung = false;
    // Bytes the timeline has released but the line has not accepted. While it is not empty,
    // waitForWork() also waits for room.
    QByteArray unsent;
    QElapsedTimer clock;
};

// Reads option values and collects their validity in ok, so that main() can read them one after
// another and check once at the end. A bad value is still returned, and must not be used before ok
// has been tested.
class OptionReader {
public:
    explicit OptionReader(const QCommandLineParser& parser) : parser(parser) {}

    // Accepts 0 to 1 with both ends included. A NaN fails the comparisons, so it is refused like
    // any other value outside the range.
    double share(const QString& name)
    {
        bool each = false;
        const double value = parser.value(name).toDouble(&each);
        ok &= each && value >= 0 && value <= 1;
        return value;
    }

    // Both bounds are included. Text that is no number makes toInt() return 0, which may lie
    // within the range, so the conversion flag is tested as well.
    int number(const QString& name, int lowest, int highest)
    {
        bool each = false;
        const int value = parser.value(name).toInt(&each);
        ok &= each && value >= lowest && value <= highest;
        return value;
    }

    // Takes 0 to 60000 and widens before multiplying: 60000 ms is 60,000,000,000 ns, far more than
    // an int holds.
    qint64 milliseconds(const QString& name) { return qint64(number(name, 0, 60000)) * 1'000'000; }

    // "INDEX:COUNT", or nothing.
    void recordRule(const QString& name, int* index, int* count)
    {
        // An absent option leaves the caller's defaults in both numbers.
        if (!parser.isSet(name))
            return;
        // "3:2" gives index 3 and count 2. With "3" alone the second part reads as an empty
        // string, which is no number, so ok turns false.
        const QStringList parts = parser.value(name).split(u':');
        bool first = false;
        bool second = parts.size() == 2;
        *index = parts.value(0).toInt(&first);
        *count = parts.value(1).toInt(&second);
        ok &= first && second && *index >= 0 && *count >= 1;
    }

    // Only ever combined with &=, so one bad value keeps it false whatever is read afterwards.
    bool ok = true;

private:
    const QCommandLineParser& parser;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qumo-bootloader"));
#ifdef __linux__
    // The kernel may fire a sleeper's timer up to 50 us late to group
    // wake-ups (the timer slack): each reply would reach the host that late.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a device's bootloader on a pseudo-terminal, registered as COMn in the uploader's ports folder\n"
        "($XDG_CONFIG_HOME/qumo-uploader/ports/comN). It answers \"V\\r\" with its version and \"F1\\r\" by entering\n"
        "programming mode, where it erases its flash; there it frames each firmware record by its count byte,\n"
        "checks it (length, checksum, a known type), answers OK or NO, and writes data records (type 00) to flash\n"
        "at their address, honouring extended address records (02, 04); the end-of-file record (01) ends the\n"
        "image. A record that comes twice writes the same bytes again, so it is harmless; one that never comes\n"
        "leaves its bytes at 0xFF. The image file holds the flash from the lowest written address to the\n"
        "highest, unwritten bytes 0xFF, written when the image is complete (and at exit when unfinished).\n"
        "Replies are one line each, ending in \"OK\\r\": \"V<version>\\x10OK\\r\", \"F1OK\\r\", \"OK\\r\", \"NOOK\\r\".\n"
        "\n"
        "Like a real device it works on one message at a time and answers each in order, after its turnaround\n"
        "(--delay, --jitter); a retransmitted copy that arrived meanwhile waits in its input queue and is\n"
        "answered too, unless --busy. When no byte arrives for 100 ms while a message is unfinished, a broken\n"
        "record is answered NO, a command (\"V\\r\", \"F1\\r\") that came while records were expected is obeyed,\n"
        "and a broken command line is dropped; the next byte then starts a new message.\n"
        "\n"
        "As an adversary it can also take longer on some records (--sector-erase, --slow-duplicate), spoil\n"
        "reply bytes (--lose-reply-bytes, --garble-reply-bytes), send stray bytes while idle (--stray) and\n"
        "leave the bootloader on the end-of-file record (--restart-on-end), all drawn from --seed. These stay\n"
        "within what a host can be asked to survive: a carriage return is never lost, never made and never\n"
        "garbled, a reply loses or changes one byte at most, and a garbled reply byte or a stray byte is none\n"
        "of \\r O K N V F 1, so that a spoiled reply never reads as another valid reply.\n"
        "\n"
        "It prints the COM number and device it took (and the serial node that the link shadows, if any) or the\n"
        "terminal it serves, one line per image written and a summary at exit. Exit codes: 0 done, 1 bad options or no pseudo-terminal\n"
        "or no free COM number, 3 vanished as asked."));
    parser.addHelpOption();
    parser.addOptions({
        {"line", "Serve this terminal (such as the host end of a virtual machine's serial port) instead of a "
                 "pseudo-terminal of its own; no COM number is registered.", "path"},
        {"port", "COM number to register (1-256), or 0 for the lowest of COM1 to COM9 without a link.", "n", "0"},
        {"image", "File to write the flash image to.", "file", "received-image.bin"},
        {"version", "Version text the device reports.", "text", "1.00"},
        {"active", "Start in programming mode, as a bootloader that is already active."},
        {"once", "Exit after the first complete image."},
        {"two-line", "Send the payload and \"OK\\r\" as two lines (\"V1.00\\x10\\rOK\\r\", \"NO\\rOK\\r\")."},
        {"drop", "Share (0-1) of replies never sent.", "share", "0"},
        {"reject", "Share (0-1) of good records answered NO.", "share", "0"},
        {"reject-record",
         "Answer NO to the first COUNT receptions of the INDEX-th record (0: the first) since programming mode began.",
         "index:count"},
        {"corrupt", "Share (0-1) of whole records garbled after framing (then answered NO).", "share", "0"},
        {"lose-bytes", "Share (0-1) of received bytes lost on the line, count bytes and commands included.", "share",
         "0"},
        {"garble-bytes", "Share (0-1) of received bytes garbled on the line, count bytes and commands included.",
         "share", "0"},
        {"delay", "Turnaround: ms of work on each message before its reply goes out.", "ms", "0"},
        {"jitter", "Add a random 0 to this many ms to each turnaround.", "ms", "0"},
        {"busy", "Lose the bytes that arrive while working, as a polled receiver does, instead of queueing them."},
        {"erase", "ms of erasing after the reply to \"F1\\r\" that enters programming mode; input is lost meanwhile.",
         "ms", "0"},
        {"split", "Send replies one byte at a time, this many ms apart.", "ms", "0"},
        {"wire-baud", "Take as long as a UART at this rate (8N1, 10 bits a byte) for every byte received and sent.",
         "rate", "0"},
        {"sector-erase",
         "Add this many ms of work before the reply to a data record that writes into a flash sector not written "
         "since programming mode began (its erase); other records take the normal turnaround.",
         "ms", "0"},
        {"sector", "Flash sector size in bytes for --sector-erase; addresses count the extended address records.",
         "bytes", "1024"},
        {"slow-duplicate", "Add this many ms of work before the reply to a well-formed record received before (a copy).",
         "ms", "0"},
        {"lose-reply-bytes", "Share (0-1) of reply bytes lost on the line; a carriage return is never lost.", "share",
         "0"},
        {"garble-reply-bytes",
         "Share (0-1) of reply bytes garbled on the line, each into a byte that is none of \\r O K N V F 1; "
         "a carriage return is never garbled.",
         "share", "0"},
        {"stray",
         "While it has nothing to send and no work, send a stray byte (none of \\r O K N V F 1) at random "
         "moments, on average one every this many ms.",
         "ms", "0"},
        {"restart-on-end",
         "On the end-of-file record, store it (the image is complete) but send no reply and leave the "
         "bootloader: ignore all input from then on, as a running application, until the process ends."},
        {"new-board-after",
         "With --restart-on-end: this many ms after the application started, another board takes its place on "
         "the line, in its bootloader with its flash empty, as on a fixed cable at a production station.",
         "ms", "0"},
        {"vanish-after", "Vanish (close the line, remove the link, exit 3) after this many records.", "n", "0"},
        {"hang-after", "Hang after this many records: keep the line open, but read and answer nothing more.", "n", "0"},
        {"seed", "Seed of the fault choices, for a repeatable run.", "n", "1"},
        {"verbose", "Print every byte sent."},
    });
    // For --help or an unknown option process() prints its text and ends the program itself, so
    // only the values remain to be checked below.
    parser.process(app);

    DeviceOptions options;
    OptionReader read(parser);
    const int port = read.number("port", 0, 256);
    options.version = parser.value("version").toLocal8Bit();
    options.startActive = parser.isSet("active");
    options.twoLineReplies = parser.isSet("two-line");
    options.dropReplyRate = read.share("drop");
    options.rejectRate = read.share("reject");
    read.recordRule("reject-record", &options.rejectRecord, &options.rejectCopies);
    options.corruptRate = read.share("corrupt");
    options.loseByteRate = read.share("lose-bytes");
    options.garbleByteRate = read.share("garble-bytes");
    options.turnaroundNs = read.milliseconds("delay");
    options.jitterNs = read.milliseconds("jitter");
    options.loseInputWhileBusy = parser.isSet("busy");
    options.eraseNs = read.milliseconds("erase");
    options.replyByteGapNs = read.milliseconds("split");
    options.byteNs = wireByteNs(read.number("wire-baud", 0, 4'000'000));
    options.vanishAfterRecords = read.number("vanish-after", 0, std::numeric_limits<int>::max());
    options.hangAfterRecords = read.number("hang-after", 0, std::numeric_limits<int>::max());
    options.sectorEraseNs = read.milliseconds("sector-erase");
    // The lowest value is 1, so that a sector size of zero never reaches the device; the highest
    // is 16,777,216 bytes.
    options.sectorBytes = read.number("sector", 1, 1 << 24);
    options.slowDuplicateNs = read.milliseconds("slow-duplicate");
    options.loseReplyByteRate = read.share("lose-reply-bytes");
    options.garbleReplyByteRate = read.share("garble-reply-bytes");
    options.strayMeanNs = read.milliseconds("stray");
    options.restartOnEnd = parser.isSet("restart-on-end");
    options.newBoardAfterNs = read.milliseconds("new-board-after");
    bool seedOk = false;
    // Read apart from number(), which works with int and could not take seeds above 2,147,483,647.
    options.seed = parser.value("seed").toUInt(&seedOk);
    // Tested before the line is opened, so a bad value ends the program without a link having been
    // made.
    if (!read.ok || !seedOk) {
        QTextStream(stderr) << "qumo-bootloader: an option has a bad value; see --help\n";
        return 1;
    }

    // Declared before the simulator that refers to it, so it is destroyed after it; its destructor
    // removes the link when main() returns.
    PtyLink line;
    QString error;
    const bool opened = parser.isSet("line") ? line.attach(parser.value("line"), &error)
                                             : line.open(port, QStringLiteral("/dev"), &error);
    if (!opened) {
        QTextStream(stderr) << "qumo-bootloader: " << error << "\n";
        return 1;
    }
    // With these handlers a signal only ends the loop, so an unfinished image is still saved, the
    // summary printed and the link removed. By default each of the three would kill the process at
    // once.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGHUP, requestStop);
    // attach() makes no link, so an empty path means that there is no COM number to report.
    if (line.linkPath().isEmpty())
        out() << "serving " << line.slavePath() << Qt::endl;
    else
        out() << "COM" << line.port() << " is " << line.slavePath() << " (link " << line.linkPath() << ")" << Qt::endl;
    if (!line.shadowedNode().isEmpty())
        out() << "while this runs, COM" << line.port() << " no longer opens " << line.shadowedNode()
              << ": the link shadows it" << Qt::endl;

    Simulator simulator(line, options, parser.value("image"), parser.isSet("once"), parser.isSet("verbose"));
    return simulator.run();
}
