// qumo-bootloader: a simulated bootloader on a pseudo-terminal, registered
// as a COM number, for trying and testing an uploader without hardware.
#include "BootloaderDevice.h"
#include "PtyLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <deque>
#include <poll.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// Gap after which an unfinished record counts as broken: far below the
// host's 500 ms retransmission, far above the time one record takes.
constexpr qint64 SilenceMs = 100;

struct Pending {
    qint64 dueMs;
    QByteArray bytes;
};

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString printable(const QByteArray& bytes)
{
    QString text;
    for (char c : bytes) {
        const auto byte = quint8(c);
        text += (byte >= 0x20 && byte < 0x7F) ? QString(QChar(byte)) : QStringLiteral("\\x%1").arg(byte, 2, 16, QChar('0'));
    }
    return text;
}

class Simulator {
public:
    Simulator(PtyLink& line, const DeviceOptions& options, qint64 delayMs, qint64 splitGapMs, QString imagePath,
              bool once, bool verbose)
        : line(line), device(options), delayMs(delayMs), splitGapMs(splitGapMs), imagePath(std::move(imagePath)),
          once(once), verbose(verbose)
    {
        clock.start();
    }

    int run()
    {
        qint64 lastInputMs = 0;
        while (!stopRequested) {
            pollfd ready{line.master(), POLLIN, 0};
            ::poll(&ready, 1, 10);
            const qint64 now = clock.elapsed();
            char buffer[4096];
            const ssize_t got = (ready.revents & POLLIN) ? ::read(line.master(), buffer, sizeof buffer) : 0;
            if (got > 0) {
                lastInputMs = now;
                schedule(device.receive(QByteArray(buffer, got)), now);
            } else if (ready.revents & POLLHUP) {
                ::usleep(10000); // nobody has the port open yet
            }
            if (device.hasPartialInput() && now - lastInputMs > SilenceMs)
                schedule(device.silence(), now);
            flushDue(now);
            if (device.imageComplete() && !imageWritten)
                writeImage();
            if (device.shouldVanish()) {
                out() << "vanishing after " << device.stats().recordsAccepted << " records, as asked" << Qt::endl;
                line.close();
                return finish(3);
            }
            if (once && imageWritten && outgoing.empty()) {
                ::usleep(300000); // let the host read the last reply before the line closes
                return finish(0);
            }
        }
        return finish(0);
    }

private:
    void schedule(const QByteArrayList& replies, qint64 now)
    {
        qint64 due = std::max(now + delayMs, outgoing.empty() ? 0 : outgoing.back().dueMs);
        for (const QByteArray& reply : replies) {
            if (verbose)
                out() << "reply " << printable(reply) << Qt::endl;
            if (splitGapMs <= 0) {
                outgoing.push_back({due, reply});
                continue;
            }
            for (char byte : reply) {
                outgoing.push_back({due, QByteArray(1, byte)});
                due += splitGapMs;
            }
        }
    }

    void flushDue(qint64 now)
    {
        while (!outgoing.empty() && outgoing.front().dueMs <= now) {
            const QByteArray& bytes = outgoing.front().bytes;
            if (::write(line.master(), bytes.constData(), bytes.size()) < 0)
                return; // the line is full or gone; try again on the next pass
            outgoing.pop_front();
        }
    }

    void writeImage()
    {
        imageWritten = true;
        QFile file(imagePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(device.image()) != device.image().size()) {
            out() << "cannot write the image to " << imagePath << Qt::endl;
            return;
        }
        out() << "image complete: " << device.image().size() << " bytes in " << device.stats().recordsAccepted
              << " records, written to " << imagePath << Qt::endl;
    }

    int finish(int code)
    {
        if (!imageWritten && !device.image().isEmpty())
            writeImage();
        const DeviceStats& s = device.stats();
        out() << "records accepted " << s.recordsAccepted << ", repeated " << s.recordsRepeated << ", rejected "
              << s.recordsRejected << ", corrupted " << s.recordsCorrupted << "; replies dropped " << s.repliesDropped
              << "; broken input discarded " << s.partialDiscarded << "; images completed " << s.imagesCompleted
              << Qt::endl;
        return code;
    }

    PtyLink& line;
    BootloaderDevice device;
    qint64 delayMs;
    qint64 splitGapMs;
    QString imagePath;
    bool once;
    bool verbose;
    bool imageWritten = false;
    QElapsedTimer clock;
    std::deque<Pending> outgoing;
};

double shareOption(const QCommandLineParser& parser, const QString& name, bool* ok)
{
    const double value = parser.value(name).toDouble(ok);
    *ok = *ok && value >= 0 && value <= 1;
    return value;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qumo-bootloader"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a device's bootloader on a pseudo-terminal, registered as COMn in the uploader's ports folder\n"
        "($XDG_CONFIG_HOME/qumo-uploader/ports/comN). It answers \"V\\r\" with its version and \"F1\\r\" by entering\n"
        "programming mode; there it checks each firmware record (byte count and checksum), answers OK or NO,\n"
        "acknowledges a repeated record again without storing it twice, and ends the image at the end-of-file\n"
        "record (type 01). The records it accepted are written, concatenated, to the image file.\n"
        "Replies are one line each, ending in \"OK\\r\": \"V<version>\\x10OK\\r\", \"F1OK\\r\", \"OK\\r\", \"NOOK\\r\".\n"
        "It prints the COM number and device it took, then one line per finished image and a summary at exit.\n"
        "Exit codes: 0 done, 1 bad options or no pseudo-terminal, 3 vanished as asked."));
    parser.addHelpOption();
    parser.addOptions({
        {"port", "COM number to register (1-256), or 0 for the lowest free one.", "n", "0"},
        {"image", "File to write the received image to.", "file", "received-image.bin"},
        {"version", "Version text the device reports.", "text", "1.00"},
        {"active", "Start in programming mode, as a bootloader that is already active."},
        {"once", "Exit after the first complete image."},
        {"two-line", "Send the payload and \"OK\\r\" as two lines (\"V1.00\\x10\\rOK\\r\", \"NO\\rOK\\r\")."},
        {"drop", "Share (0-1) of replies never sent.", "share", "0"},
        {"reject", "Share (0-1) of good records answered NO.", "share", "0"},
        {"corrupt", "Share (0-1) of records garbled on their way in (then answered NO).", "share", "0"},
        {"split", "Send replies one byte at a time, this many ms apart.", "ms", "0"},
        {"delay", "Delay every reply by this many ms.", "ms", "0"},
        {"vanish-after", "Vanish (close the line, remove the link, exit 3) after this many records.", "n", "0"},
        {"seed", "Seed of the fault choices, for a repeatable run.", "n", "1"},
        {"verbose", "Print every reply."},
    });
    parser.process(app);

    DeviceOptions options;
    bool ok = true;
    bool each = true;
    const int port = parser.value("port").toInt(&each);
    ok &= each && port >= 0 && port <= 256;
    options.version = parser.value("version").toLocal8Bit();
    options.startActive = parser.isSet("active");
    options.twoLineReplies = parser.isSet("two-line");
    options.dropReplyRate = shareOption(parser, "drop", &each);
    ok &= each;
    options.rejectRate = shareOption(parser, "reject", &each);
    ok &= each;
    options.corruptRate = shareOption(parser, "corrupt", &each);
    ok &= each;
    options.vanishAfterRecords = parser.value("vanish-after").toInt(&each);
    ok &= each && options.vanishAfterRecords >= 0;
    options.seed = parser.value("seed").toUInt(&each);
    ok &= each;
    const int split = parser.value("split").toInt(&each);
    ok &= each && split >= 0;
    const int delay = parser.value("delay").toInt(&each);
    ok &= each && delay >= 0;
    if (!ok) {
        QTextStream(stderr) << "qumo-bootloader: an option has a bad value; see --help\n";
        return 1;
    }

    PtyLink line;
    QString error;
    if (!line.open(port, &error)) {
        QTextStream(stderr) << "qumo-bootloader: " << error << "\n";
        return 1;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGHUP, requestStop);
    out() << "COM" << line.port() << " is " << line.slavePath() << " (link " << line.linkPath() << ")" << Qt::endl;

    Simulator simulator(line, options, delay, split, parser.value("image"), parser.isSet("once"),
                        parser.isSet("verbose"));
    return simulator.run();
}
