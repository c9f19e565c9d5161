/*
 * Turns the program's arguments into a CommandLine, or into nothing and an error text. parse()
 * handles the actions in a fixed order and returns as soon as one has what it needs, so options
 * that a chosen action does not use are not checked. The helpers fill in the error themselves, and
 * their callers just pass the failure on. Apart from looking up device paths to find duplicates,
 * it only examines text and leaves all work to the caller.
 */
#include "upload/CommandLine.h"

#include "upload/FirmwareSource.h"
#include "Muldrv32.h"

#include <QCommandLineParser>
#include <QFileInfo>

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
    "\n"
    "FILE is the window's format (record lines without colons, then a version line) or Intel HEX\n"
    "as toolchains write it (its version is \"unknown\" unless --firmware-version gives it).\n"
    "After the end-of-file record the device gets 2 s to acknowledge it; many bootloaders start the\n"
    "new firmware on it without answering.\n"
    "Progress and the question go to standard error; standard output gets the closing table, or\n"
    "with --json only JSON lines (start, then version, progress, done or error per port, then summary).\n"
    "Exit status: 0 every port succeeded; 1 at least one port failed; 2 bad usage, or a file that\n"
    "cannot be read or does not pass the file rules (nothing is sent then); 3 the upload was declined\n"
    "at the question; 130 interrupted (Ctrl-C, also at the question, or the end of its input),\n"
    "143 terminated (SIGTERM).");

// Reads a whole number within both bounds, or sets the error and returns nothing. An option that
// was not given yields its declared default, which passes through the same check.
std::optional<int> numberOption(const QCommandLineParser& parser, const QString& name, int lowest, int highest,
                                QString* error)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < lowest || value > highest) {
        *error = QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(lowest).arg(highest);
        return std::nullopt;
    }
    return value;
}

// Finds the code of a line rate by trying the codes from 1 upwards until BaudRateOfCode() returns
// 0. The rates passed on the way are collected, so that the error can list all of them.
std::optional<quint8> baudCodeOf(const QString& text, QString* error)
{
    // Text that is no number becomes 0, which matches no code because the loop ends at a rate of
    // 0.
    const quint32 rate = text.toUInt();
    QStringList rates;
    for (quint8 code = 1; BaudRateOfCode(code) != 0; ++code) {
        if (BaudRateOfCode(code) == rate)
            return code;
        rates.append(QString::number(BaudRateOfCode(code)));
    }
    *error = QStringLiteral("--baud takes one of %1").arg(rates.join(QStringLiteral(", ")));
    return std::nullopt;
}

// Two names of one device would open it twice, and the second open would
// find it busy: COM2 and the device its link leads to, or a device and a
// link to it in /dev/serial/by-id.
bool namedOnce(const QList<PortTarget>& earlier, const PortTarget& target, QString* error)
{
    // The canonical path has all links resolved, and is empty when the path does not exist. Such a
    // target is compared by its shown name only.
    const QString device = QFileInfo(target.devicePath).canonicalFilePath();
    for (const PortTarget& port : earlier) {
        if (port.shown == target.shown) {
            *error = QStringLiteral("%1 is named twice").arg(target.shown);
            return false;
        }
        if (!device.isEmpty() && QFileInfo(port.devicePath).canonicalFilePath() == device) {
            // The resolved device is added to the message only when neither name is already that
            // path: two links to /dev/ttyUSB0 get it appended, while a link and /dev/ttyUSB0
            // itself do not.
            const bool spelt = device == port.shown || device == target.shown;
            *error = QStringLiteral("%1 and %2 name the same device%3; name it once")
                         .arg(port.shown, target.shown, spelt ? QString() : QStringLiteral(", ") + device);
            return false;
        }
    }
    return true;
}

} // namespace

// On failure the result is empty and the error holds the reason. On success only the fields that
// the action uses are filled in, and the rest keep their defaults.
std::optional<CommandLine> CommandLine::parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    parser.addOptions({
        {{"p", "port"}, "COM number (3 or COM3) or a device path; repeat it to upload to several devices at once, "
                        "naming each device once.", "PORT"},
        {{"y", "yes"}, "Upload without asking, whatever version the device reports."},
        {"info", "Ask each device for its firmware version, print it, exit."},
        {"list-ports", "List the serial ports, with the COM number each is mapped to."},
        {"json", "One JSON object per line on standard output, as qumo-upload-events.schema.json describes them "
                 "(beside qumo-upload.exe, in /usr/share/qumo-uploader/ or in the source's upload/)."},
        {"baud", "Line rate (default 38400, the bootloader's).", "RATE", "38400"},
        {"poll-ms", "The driver's polling period (default 1).", "N", "1"},
        {"retries", "Give up on a command or record after N copies of it sent into silence or after a refusal, the "
                    "first included, each given 500 ms to 2 s to be answered (default 20); copies for replies that may "
                    "be late answers do not count.", "N", "20"},
        {{"v", "verbose"}, "A trace of every byte sent and received, with times, on standard error."},
        {"firmware-version", "The version of an Intel HEX file, which names none (a file of the window's format "
                             "carries its own; a different one is refused).", "V"},
        {"convert", "Write the window's format of the Intel HEX file IN to FILE; needs --firmware-version.", "IN"},
        {"map", "Make the link comN in the ports folder to the serial device named as FILE (Linux).", "N"},
        {"unmap", "Remove the link comN from the ports folder (Linux).", "N"},
        {"version", "Show the program's version."},
        {{"h", "help"}, "Show this help."},
    });
    parser.addPositionalArgument("FILE", "The firmware file (or the output of --convert, or the device of --map).");
    // Unlike process(), parse() neither prints nor exits, so the caller decides where the error
    // goes and which status the program ends with.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    CommandLine line;
    line.helpText = parser.helpText();
    const QStringList positional = parser.positionalArguments();
    // Requires exactly one positional argument; the text names what is wanted, for the message
    // about none or too many. A caller may take first() only after this returned true.
    const auto onePositional = [&](const QString& what) {
        if (positional.size() == 1)
            return true;
        *error = positional.isEmpty() ? QStringLiteral("name %1").arg(what) : QStringLiteral("more than one %1").arg(what);
        return false;
    };
    // Help and version come before all other checks, so they work even when the rest of the line
    // is incomplete, for example without a port.
    if (parser.isSet("help")) {
        line.action = Action::Help;
        return line;
    }
    if (parser.isSet("version")) {
        line.action = Action::Version;
        return line;
    }
    // Set ahead of the remaining actions, so that --list-ports, which returns right below, carries
    // it too.
    line.json = parser.isSet("json");
    if (parser.isSet("list-ports")) {
        line.action = Action::ListPorts;
        return line;
    }
    if (parser.isSet("map") || parser.isSet("unmap")) {
        // When both options are given, --map wins and --unmap is not looked at.
        const QString name = parser.isSet("map") ? QStringLiteral("map") : QStringLiteral("unmap");
        const std::optional<int> number = numberOption(parser, name, 1, MaxPortNumber, error);
        if (!number)
            return std::nullopt;
        line.mapNumber = *number;
        line.action = name == QStringLiteral("map") ? Action::Map : Action::Unmap;
        // Only --map needs a device; removing a link takes the number alone.
        if (line.action == Action::Map) {
            if (!onePositional(QStringLiteral("the device to map")))
                return std::nullopt;
            line.mapDevice = positional.first();
        }
        return line;
    }
    // Checked before the action is chosen, so converting, asking for the version and uploading all
    // refuse an unusable text alike.
    if (parser.isSet("firmware-version")) {
        line.firmwareVersion = parser.value("firmware-version").toLocal8Bit();
        if (!FirmwareSource::isUsableVersion(*line.firmwareVersion)) {
            *error = QStringLiteral("--firmware-version needs a text of one line, not empty");
            return std::nullopt;
        }
    }
    if (parser.isSet("convert")) {
        line.action = Action::Convert;
        line.convertFrom = parser.value("convert");
        // Tested for presence only, since an unusable version has already been refused above.
        if (!line.firmwareVersion) {
            *error = QStringLiteral("--convert needs --firmware-version: the window's format carries a version");
            return std::nullopt;
        }
        if (!onePositional(QStringLiteral("the output file")))
            return std::nullopt;
        line.file = positional.first();
        return line;
    }

    line.action = parser.isSet("info") ? Action::Info : Action::Upload;
    line.yes = parser.isSet("yes");
    line.verbose = parser.isSet("verbose");
    for (const QString& text : parser.values("port")) {
        std::optional<PortTarget> target = PortTarget::parse(text, error);
        if (!target)
            return std::nullopt;
        // Each target is compared with those accepted before it, so every pair is checked once and
        // the message names the earlier one first.
        if (!namedOnce(line.ports, *target, error))
            return std::nullopt;
        line.ports.append(*target);
    }
    if (line.ports.isEmpty()) {
        *error = QStringLiteral("name a port with -p");
        return std::nullopt;
    }
    // Each step runs only if the one before it succeeded, so the error keeps the first complaint.
    // If retries has a value, the other two have one as well, which the dereferences below rely
    // on.
    const std::optional<quint8> baudCode = baudCodeOf(parser.value("baud"), error);
    const std::optional<int> pollMs = baudCode ? numberOption(parser, "poll-ms", 1, 65535, error) : std::nullopt;
    const std::optional<int> retries = pollMs ? numberOption(parser, "retries", 1, 100000, error) : std::nullopt;
    if (!retries)
        return std::nullopt;
    line.baudCode = *baudCode;
    // The narrowing loses nothing, because the option was limited to 65535.
    line.pollMs = quint16(*pollMs);
    line.retries = *retries;
    if (line.action == Action::Info) {
        // A file is optional with --info: value(0) gives an empty string when none was named.
        if (positional.size() > 1) {
            *error = QStringLiteral("more than one firmware file");
            return std::nullopt;
        }
        line.file = positional.value(0);
        return line;
    }
    // Reached only for an upload, which cannot do without its file.
    if (!onePositional(QStringLiteral("the firmware file")))
        return std::nullopt;
    line.file = positional.first();
    return line;
}
