/*
 * Sorts the device's reply lines by their first characters, pairs each sent item with the reply
 * that accepts it, and builds the overwrite question from two version texts. The functions keep no
 * state between calls.
 */
#include "protocol/BootloaderProtocol.h"

#include "firmware/RecordLayout.h"

namespace BootloaderProtocol {

namespace {

constexpr char VersionEnd = 0x10;

} // namespace

// Only the start counts, case included: "OK" with more text after it still acknowledges, while
// "ok" or an empty line is Ignored.
ReplyKind kindOf(const QByteArray& line)
{
    if (line.startsWith('V'))
        return ReplyKind::Version;
    if (line.startsWith("F1"))
        return ReplyKind::ProgrammingMode;
    if (line.startsWith("OK"))
        return ReplyKind::Acknowledgement;
    if (line.startsWith("NO"))
        return ReplyKind::NegativeAcknowledgement;
    return ReplyKind::Ignored;
}

ReplyKind answerTo(Item item)
{
    switch (item) {
    case Item::VersionQuery:
        return ReplyKind::Version;
    case Item::ProgrammingMode:
        return ReplyKind::ProgrammingMode;
    case Item::Record:
        break;
    }
    return ReplyKind::Acknowledgement;
}

bool isEndRecord(const QByteArray& record)
{
    // The header test comes first, so type() is asked only about a record that passed it.
    return RecordLayout::hasHeader(record) && RecordLayout::type(record) == RecordLayout::EndOfFile;
}

QByteArray deviceVersion(const QByteArray& line)
{
    const qsizetype end = line.indexOf(VersionEnd);
    if (end < 0)
        return QByteArray();
    // With 0x10 at index 4, as in "V1.2" followed by it, mid(1, 3) gives "1.2".
    return line.mid(1, end - 1);
}

QByteArray confirmationText(const QByteArray& deviceVersion, const QByteArray& newVersion)
{
    return QByteArrayLiteral("Check if the new firmware is of the same family as the current firmware\r"
                             "and check if the firmware version is a later version than the current one.\r\r"
                             "Current version: ")
           + deviceVersion + "\r" + "New version    : " + newVersion + "\r\r"
           + "Are you sure you want to overwrite the current loaded firmware?";
}

} // namespace BootloaderProtocol
