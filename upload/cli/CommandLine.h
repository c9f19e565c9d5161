// qumo-upload's options, read and checked before anything is opened.
#pragma once

#include "protocol/BootloaderProtocol.h"
#include "ports/PortTarget.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct CommandLine {
    enum class Action { Upload, Info, ListPorts, Map, Unmap, Convert, Help, Version };

    Action action = Action::Upload;
    QString file;       // the firmware file; for --convert, the output
    QString convertFrom; // --convert's input
    QList<PortTarget> ports;
    bool yes = false;
    bool json = false;
    bool verbose = false;
    quint8 baudCode = BootloaderProtocol::LineBaudCode;
    quint16 pollMs = 0; // 0: wait for bytes rather than poll
    int retries = 20;
    qint64 replyWithinMs = 5000; // --reply-within: the device's longest turnaround
    std::optional<QByteArray> firmwareVersion;
    int mapNumber = 0;
    QString mapDevice;
    QString helpText;
    // --station: the ports to watch as given (globs and identities too),
    // parsed by StationWatch; `ports` stays empty.
    bool station = false;
    QStringList watch;
    int count = 0; // --count: end after this many boards passed; 0: until stopped
    QString logFile;
    QString stationName;
    // Version policy: leave a board that has the file's version alone, or
    // one whose version is newer than the file's.
    bool skipSame = false;
    bool onlyNewer = false;

    // Nothing when the arguments make no sense; `error` then says why.
    static std::optional<CommandLine> parse(const QStringList& arguments, QString* error);
};
