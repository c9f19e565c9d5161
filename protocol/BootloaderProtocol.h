// The host's side of the bootloader protocol that needs no window: the
// commands, what a reply line means, and the texts built from replies
// (ReplyFraming.h cuts the lines).
#pragma once

#include <QByteArray>

namespace BootloaderProtocol {

// The line the bootloader listens on: 38400 bit/s (the driver's baud code
// 10), 8 data bits, no parity, 1 stop bit, no flow control.
constexpr quint8 LineBaudCode = 10;

inline const QByteArray VersionQuery = QByteArrayLiteral("V\r");
inline const QByteArray ProgrammingModeCommand = QByteArrayLiteral("F1\r");

enum class ReplyKind { Version, ProgrammingMode, Acknowledgement, NegativeAcknowledgement, Ignored };
// What the host sends: the two commands, and firmware records.
enum class Item { VersionQuery, ProgrammingMode, Record };

ReplyKind kindOf(const QByteArray& line);

// The reply that says the device took a command or a record.
ReplyKind answerTo(Item item);

// The end-of-file record (type 01): many bootloaders start the new firmware
// on it without answering.
bool isEndRecord(const QByteArray& record);

// A version reply's text: from its second character up to the byte 0x10;
// empty when the line has no 0x10.
QByteArray deviceVersion(const QByteArray& line);

// The question asked before the device's firmware is overwritten.
QByteArray confirmationText(const QByteArray& deviceVersion, const QByteArray& newVersion);

} // namespace BootloaderProtocol
