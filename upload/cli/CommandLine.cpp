/*
 * Turns the program's arguments into one CommandLine, or into nothing and a message for the
 * person. Qt's parser first checks the options against the table; then the actions are tried in a
 * fixed order, and help, version, port listing, mapping and conversion each return as soon as
 * their own needs are met. What remains is an upload, a station or a version query, which share
 * the ports and line settings checked at the end. The first problem found ends the parse, so one
 * message is given at a time. Nothing is opened or sent here.
 */
#include "upload/cli/CommandLine.h"

#include "firmware/FirmwareSource.h"
#include "Muldrv32.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

const QString Description = QStringLiteral(
    "Uploads a firmware file to the bootloader of one or more devices on serial ports, as the\n"
    "Qumo Firmware Uploader window does, at the speed of the line.\n"
    "\n"
    "  qumo-upload -p 3 -y firmware.hex              one board on COM3\n"
    "  qumo-upload -p 3 -p 4 -p /dev/ttyUSB2 -y FILE several boards at once\n"
    "  qumo-upload --info -p 3                       the device's firmware version\n"
    "  qumo-upload --convert IN.hex --firmware-version V OUT.hex\n"
    "  qumo-upload --map 3 /dev/ttyUSB0              make /dev/ttyUSB0 COM3 (Linux)\n"
    "  qumo-upload -p usb:0403:6001:A1B2C3 -y FILE   the board on the FTDI adapter with that serial number\n"
    "  qumo-upload --station -p '/dev/serial/by-id/usb-FTDI_*' --log boards.jsonl FILE\n"
    "                                                every board that appears there, each once, until Ctrl-C\n"
    "\n"
    "FILE is the window's format (record lines without colons, then a version line) or Intel HEX\n"
    "as toolchains write it (its version is \"unknown\" unless --firmware-version gives it).\n"
    "After the end-of-file record the device gets 2 s to acknowledge it; many bootloaders start the\n"
    "new firmware on it without answering.\n"
    "Progress and the question go to standard error (the question to the terminal itself when standard\n"
    "error goes elsewhere); standard output gets the closing table, or with --json only JSON lines\n"
    "(start, then version, progress, done, skipped or error per port, then summary; a station's:\n"
    "start, a board line per board, summary). A reader of standard output that goes away does not end\n"
    "an upload: standard error says so, with the result.\n"
    "Exit status: 0 every port succeeded or was skipped (--skip-same, --only-newer); 1 at least one\n"
    "port failed; 2 bad usage, or a file that cannot be read or does not pass the file rules (nothing\n"
    "is sent then); 3 the upload was declined at the question; 130 interrupted (Ctrl-C, also at the\n"
    "question, or the end of its input), 143 terminated (SIGTERM). A station ends with 0 when no board\n"
    "failed, 1 when one did, or 130.");

// Reads an option's value as a whole number, both bounds included, and writes to `error` only when
// it fails. An option that was not given yields its default from the table, or an empty text if it
// has none, which fails here; so callers ask isSet() first for options without a default.
std::optional<int> numberOption(const QCommandLineParser& parser, const QString& name, int lowest, int highest,
                                QString* error)
{
    bool ok = false;
    // An empty text, "12x" or a number too large for an int leaves ok false, so these get the same
    // message as a number out of range.
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < lowest || value > highest) {
        *error = QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(lowest).arg(highest);
        return std::nullopt;
    }
    return value;
}

// Finds the driver's code for a line rate. The driver's own table serves both as the check and as
// the list in the message, so a rate added there is accepted here with no change.
std::optional<quint8> baudCodeOf(const QString& text, QString* error)
{
    // Text that is no number becomes 0. The loop ends at the first code whose rate is 0 and so
    // cannot match it, and such text ends in the message with the list of rates.
    const quint32 rate = text.toUInt();
    QStringList rates;
    // Codes count up from 1 without gaps: a code giving 0 in the middle would hide the ones after
    // it.
    for (quint8 code = 1; BaudRateOfCode(code) != 0; ++code) {
        if (BaudRateOfCode(code) == rate)
            return code;
        rates.append(QString::number(BaudRateOfCode(code)));
    }
    *error = QStringLiteral("--baud takes one of %1").arg(rates.join(QStringLiteral(", ")));
    return std::nullopt;
}

// Qt's own texts ("Unknown option 'Y'.") in the words and form of the rest.
QString parseErrorText(const QCommandLineParser& parser)
{
    // Only the first unknown option is named. Qt gives the names without dashes, so they are put
    // back by length: one letter gets "-", a longer name "--".
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.first();
        return QStringLiteral("there is no option %1%2").arg(name.size() == 1 ? "-" : "--", name);
    }
    // Matches Qt's English wording: "Missing value after '--baud'." becomes "--baud needs a
    // value". Should the wording differ, the text takes the general path below instead, still
    // readable.
    static const QRegularExpression missingValue(QStringLiteral("^Missing value after '(.*)'\\.$"));
    const QString text = parser.errorText();
    if (const QRegularExpressionMatch match = missingValue.match(text); match.hasMatch())
        return QStringLiteral("%1 needs a value").arg(match.captured(1));
    // For the other errors, the full stop goes and the first letter becomes small: "Unexpected
    // value after '--json'." becomes "unexpected value after '--json'".
    QString said = text;
    if (said.endsWith('.'))
        said.chop(1);
    // front() must not be called on an empty string, hence the test.
    return said.isEmpty() ? said : said.front().toLower() + said.mid(1);
}

} // namespace

// The first of `arguments` is the program's name, which Qt's parser skips. `error` must point to a
// string, as failures are written through it without a test for null.
std::optional<CommandLine> CommandLine::parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    // Help and version are declared as ordinary options and answered further down. Qt's
    // addVersionOption() would also claim -v, which is verbose here. The defaults given for baud,
    // retries and reply-within mean that value() has a text for them even when they are not given;
    // poll-ms has none, as its absence chooses another way of waiting.
    parser.addOptions({
        {{"p", "port"}, "COM number (3 or COM3), a device path, or the USB adapter's identity (usb:VENDOR:PRODUCT, "
                        "usb:VENDOR:PRODUCT:SERIAL, serial:SERIAL), looked up as the ports open; repeat it to upload to "
                        "several devices at once, naming each device once.", "PORT"},
        {{"y", "yes"}, "Upload without asking, whatever version the device reports."},
        {"info", "Ask each device for its firmware version, print it, exit."},
        {"list-ports", "List the serial ports, with the COM number each is mapped to and what the system tells of "
                       "the device: USB vendor:product, maker, product and serial number, and on Windows the name "
                       "the Device Manager shows."},
        {"json", "One JSON object per line on standard output, as qumo-upload-events.schema.json describes them "
                 "(beside qumo-upload.exe, in /usr/share/qumo-uploader/ or in the source's upload/)."},
        {"baud", "Line rate (default 38400, the bootloader's).", "RATE", "38400"},
        {"poll-ms", "Poll every port each N ms, as the window's driver does, instead of sleeping until a port has "
                    "bytes (the default).", "N"},
        {"retries", "Give up on a command or record after N copies of it sent into silence or after a refusal, the "
                    "first included, each given 500 ms to 2 s, or just past --reply-within when tighter, to be answered "
                    "(a record's second, until --reply-within has passed since it) (default 20); copies for replies "
                    "that may be late answers do not count.", "N", "20"},
        {"reply-within", "The longest the devices take to answer a command or record, in ms from the moment it is "
                         "written, its time on the wire and the adapter's latency included (default 5000, at least 10): "
                         "a copy unanswered that long is lost for good, so a figure that fits the board makes a lost "
                         "reply cost about that long. A device that answers later than this can make a wrong image pass "
                         "as complete.", "MS", "5000"},
        {{"v", "verbose"}, "A trace of every byte sent and received, with times, on standard error."},
        {"firmware-version", "The version of an Intel HEX file, which names none (a file of the window's format "
                             "carries its own; a different one is refused).", "V"},
        {"convert", "Write the window's format of the Intel HEX file IN to FILE; needs --firmware-version.", "IN"},
        {"map", "Make the link comN in the ports folder to the serial device named as FILE (Linux).", "N"},
        {"unmap", "Remove the link comN from the ports folder (Linux).", "N"},
        {"station", "Production line: watch the ports of -p (COM numbers, device paths, /dev/serial/by-id names or "
                    "globs of them, USB identities) and upload, without asking, to every board that appears or whose "
                    "bootloader starts answering, several at once, each board once until it leaves or its port goes "
                    "quiet; until Ctrl-C or --count."},
        {"count", "With --station: end once N boards passed.", "N"},
        {"log", "With --station: append one JSON line per board to FILE, flushed as each board ends.", "FILE"},
        {"station-name", "With --station: the name in each record (default the host name).", "NAME"},
        {"skip-same", "Leave a board that already reports the file's version alone (\"skipped\", nothing sent after "
                      "the version query), without a question."},
        {"only-newer", "Leave a board whose version is newer than the file's alone (\"skipped\"), without a question."},
        {"version", "Show the program's version."},
        {{"h", "help"}, "Show this help."},
    });
    parser.addPositionalArgument("FILE", "The firmware file (or the output of --convert, or the device of --map).");
    // parse() rather than process(), which would print its message and end the program itself;
    // this way the caller decides how to report and which status to exit with.
    if (!parser.parse(arguments)) {
        *error = parseErrorText(parser);
        return std::nullopt;
    }
    CommandLine line;
    // Taken before the first return, so that every result carries the help text, whatever its
    // action.
    line.helpText = parser.helpText();
    const QStringList positional = parser.positionalArguments();
    // `what`: "firmware file", named as "the firmware file" and counted as
    // "more than one firmware file".
    const auto onePositional = [&](const QString& what) {
        if (positional.size() == 1)
            return true;
        *error = positional.isEmpty() ? QStringLiteral("name the %1").arg(what) : QStringLiteral("more than one %1").arg(what);
        return false;
    };
    // Looked at before all other actions, so --help beside a half-finished command still shows the
    // help. An unknown option or a missing value has already failed above, even with --help.
    if (parser.isSet("help")) {
        line.action = Action::Help;
        return line;
    }
    if (parser.isSet("version")) {
        line.action = Action::Version;
        return line;
    }
    // Set before the port listing returns, so that the listing can be asked for as JSON too.
    line.json = parser.isSet("json");
    if (parser.isSet("list-ports")) {
        line.action = Action::ListPorts;
        return line;
    }
    // With both given, --map wins. The two share the check of the number and differ only in the
    // device.
    if (parser.isSet("map") || parser.isSet("unmap")) {
        const QString name = parser.isSet("map") ? QStringLiteral("map") : QStringLiteral("unmap");
        // A COM number as -p takes it: 3 or COM3, not a device path.
        QString why;
        // The reason goes to a string of its own and is dropped: it would speak of ports in
        // general, where the message below names the option and the range.
        const std::optional<PortTarget> port = PortTarget::parse(parser.value(name), &why);
        if (!port || port->number == 0) {
            *error = QStringLiteral("--%1 takes a COM number, such as 3 or COM3, from 1 to %2").arg(name).arg(MaxPortNumber);
            return std::nullopt;
        }
        line.mapNumber = port->number;
        line.action = name == QStringLiteral("map") ? Action::Map : Action::Unmap;
        // The number alone says which link to remove; making one also needs the device it leads
        // to.
        if (line.action == Action::Map) {
            if (!onePositional(QStringLiteral("device to map")))
                return std::nullopt;
            line.mapDevice = positional.first();
        }
        return line;
    }
    // Checked ahead of --convert, which requires it, and kept for the upload actions as well. When
    // the option is absent the field stays without a value, which is how "not given" is told from
    // a text that is refused.
    if (parser.isSet("firmware-version")) {
        line.firmwareVersion = parser.value("firmware-version").toLocal8Bit();
        if (!FirmwareSource::isUsableVersion(*line.firmwareVersion)) {
            *error = QStringLiteral("--firmware-version needs a text of one line, not empty");
            return std::nullopt;
        }
    }
    // Returns before the ports are looked at, so a conversion needs no -p.
    if (parser.isSet("convert")) {
        line.action = Action::Convert;
        line.convertFrom = parser.value("convert");
        if (!line.firmwareVersion) {
            *error = QStringLiteral("--convert needs --firmware-version: the window's format carries a version");
            return std::nullopt;
        }
        if (!onePositional(QStringLiteral("output file")))
            return std::nullopt;
        // Here `file` is the output and `convertFrom` the input; for the upload actions `file` is
        // the firmware to read.
        line.file = positional.first();
        return line;
    }

    line.action = parser.isSet("info") ? Action::Info : Action::Upload;
    line.yes = parser.isSet("yes");
    line.verbose = parser.isSet("verbose");
    line.skipSame = parser.isSet("skip-same");
    line.onlyNewer = parser.isSet("only-newer");
    line.station = parser.isSet("station");
    // Refused rather than ignored: a --log that silently wrote nothing would be noticed only once
    // the records were wanted.
    for (const char* stationOnly : {"count", "log", "station-name"}) {
        if (parser.isSet(stationOnly) && !line.station) {
            *error = QStringLiteral("--%1 goes with --station").arg(QLatin1String(stationOnly));
            return std::nullopt;
        }
    }
    for (const char* policy : {"skip-same", "only-newer"}) {
        if (parser.isSet(policy) && line.action == Action::Info) {
            *error = QStringLiteral("--%1 decides an upload; --info uploads nothing").arg(QLatin1String(policy));
            return std::nullopt;
        }
    }
    if (line.station) {
        if (line.action == Action::Info) {
            *error = QStringLiteral("--station uploads; --info goes without it");
            return std::nullopt;
        }
        // Kept as typed and not put through PortTarget, because a watched name may be a glob or a
        // device that is yet to appear. The loop over the ports below is therefore skipped for a
        // station, and `ports` stays empty.
        line.watch = parser.values("port");
        if (line.watch.isEmpty()) {
            *error = QStringLiteral("name the ports to watch with -p");
            return std::nullopt;
        }
        // Without --count the field keeps the value it was declared with.
        if (parser.isSet("count")) {
            const std::optional<int> count = numberOption(parser, "count", 1, 1000000000, error);
            if (!count)
                return std::nullopt;
            line.count = *count;
        }
        // Both are empty when not given; the default host name is not filled in here.
        line.logFile = parser.value("log");
        line.stationName = parser.value("station-name");
    }
    for (const QString& text : line.station ? QStringList() : parser.values("port")) {
        std::optional<PortTarget> target = PortTarget::parse(text, error);
        if (!target)
            return std::nullopt;
        // Compared with the ports accepted so far and only then added, so a target is never held
        // against itself. A device named twice would otherwise be opened for two uploads at once.
        if (!PortTarget::namedOnce(line.ports, *target, error))
            return std::nullopt;
        line.ports.append(*target);
    }
    if (line.ports.isEmpty() && !line.station) {
        *error = QStringLiteral("name a port with -p");
        return std::nullopt;
    }
    // The four settings form a chain: each is read only if the one before succeeded, so the first
    // message is not overwritten by a later one. With --retries 0, for example, `retries` is
    // empty, --reply-within is not read, and the single test below returns nothing with the
    // message about --retries.
    const std::optional<quint8> baudCode = baudCodeOf(parser.value("baud"), error);
    // 0 stands for sleeping until a port has bytes. It comes only from leaving the option out,
    // since the lowest number accepted is 1; the highest, 65535, is what the quint16 can hold, so
    // the cast below loses nothing.
    const std::optional<int> pollMs = !baudCode               ? std::nullopt
                                      : parser.isSet("poll-ms") ? numberOption(parser, "poll-ms", 1, 65535, error)
                                                                : std::optional<int>(0);
    const std::optional<int> retries = pollMs ? numberOption(parser, "retries", 1, 100000, error) : std::nullopt;
    const std::optional<int> replyWithin = retries ? numberOption(parser, "reply-within", 10, 60000, error) : std::nullopt;
    // A value here proves that the three before it have theirs too, which makes it valid to
    // dereference them all below.
    if (!replyWithin)
        return std::nullopt;
    line.replyWithinMs = *replyWithin;
    line.baudCode = *baudCode;
    line.pollMs = quint16(*pollMs);
    line.retries = *retries;
    // Asking for the version needs no firmware, so the file may be left out; value(0) then gives
    // an empty name, where first() would require an entry.
    if (line.action == Action::Info) {
        if (positional.size() > 1) {
            *error = QStringLiteral("more than one firmware file");
            return std::nullopt;
        }
        line.file = positional.value(0);
        return line;
    }
    // A station passes here too, its action being Upload, so both need exactly one file.
    if (!onePositional(QStringLiteral("firmware file")))
        return std::nullopt;
    line.file = positional.first();
    return line;
}
