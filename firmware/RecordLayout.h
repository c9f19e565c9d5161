// A firmware record's bytes, as Intel HEX lays them out and the bootloader
// takes them: a count of data bytes, a 16-bit load address (high byte
// first), a type, the data, and a checksum byte that makes all of the
// record's bytes add up to 0 modulo 256. The one place that knows where each
// field sits; a record line holds the same bytes as two hexadecimal digits
// each.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace RecordLayout {

constexpr qsizetype CountAt = 0;
constexpr qsizetype AddressAt = 1; // two bytes, high first
constexpr qsizetype TypeAt = 3;
constexpr qsizetype DataAt = 4;
// The bytes around the data: count, address, type and checksum.
constexpr qsizetype Overhead = 5;
// Each byte of a record line is two hexadecimal digits.
constexpr qsizetype DigitsPerByte = 2;

enum Type : quint8 {
    Data = 0x00,
    EndOfFile = 0x01,
    ExtendedSegmentAddress = 0x02,
    StartSegmentAddress = 0x03,
    ExtendedLinearAddress = 0x04,
    StartLinearAddress = 0x05,
};
constexpr quint8 HighestType = StartLinearAddress;

// Whether the record is long enough for its count and address.
inline bool hasAddress(QByteArrayView record)
{
    return record.size() >= AddressAt + 2;
}

// Whether the record is long enough for its count, address and type.
inline bool hasHeader(QByteArrayView record)
{
    return record.size() > TypeAt;
}

// The fields; each needs a record long enough to hold it.
inline int count(QByteArrayView record)
{
    return quint8(record[CountAt]);
}

inline quint16 address(QByteArrayView record)
{
    return quint16(quint8(record[AddressAt]) << 8 | quint8(record[AddressAt + 1]));
}

inline quint8 type(QByteArrayView record)
{
    return quint8(record[TypeAt]);
}

// Whether the record is as long as its count byte says.
inline bool lengthMatchesCount(QByteArrayView record)
{
    return record.size() == count(record) + Overhead;
}

inline quint8 byteSum(QByteArrayView bytes)
{
    quint8 sum = 0;
    for (char byte : bytes)
        sum = quint8(sum + quint8(byte));
    return sum;
}

// The checksum rule, on a whole record.
inline bool checksumMatches(QByteArrayView record)
{
    return byteSum(record) == 0;
}

// The four hexadecimal digits of a record line that hold its load address.
inline QByteArray addressDigits(const QByteArray& line)
{
    return line.mid(AddressAt * DigitsPerByte, 2 * DigitsPerByte);
}

// A record of the type, at the address, with the data (at most 255 bytes)
// and the checksum that completes it.
QByteArray makeRecord(quint8 type, quint16 address, QByteArrayView data);

} // namespace RecordLayout
