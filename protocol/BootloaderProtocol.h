// The host's side of the bootloader protocol that needs no window: the
// commands, how a reply line is taken from what a port received, what a line
// means, and the texts built from replies.
#pragma once

#include <QByteArray>

#include <optional>

namespace BootloaderProtocol {

// The line the bootloader listens on: 38400 bit/s (the driver's baud code
// 10), 8 data bits, no parity, 1 stop bit, no flow control.
constexpr quint8 LineBaudCode = 10;

inline const QByteArray VersionQuery = QByteArrayLiteral("V\r");
inline const QByteArray ProgrammingModeCommand = QByteArrayLiteral("F1\r");

enum class ReplyKind { Version, ProgrammingMode, Acknowledgement, NegativeAcknowledgement, Ignored };
// What the host sends: the two commands, and firmware records.
enum class Item { VersionQuery, ProgrammingMode, Record };

// Takes the first line off the front of `received` once it contains
// "OK\r" anywhere; the line ends at the first carriage return, which is
// removed with it. Nothing is taken before "OK\r" has arrived.
std::optional<QByteArray> takeReplyLine(QByteArray& received);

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
