// A device's flash as the records of a firmware file leave it: data records
// (type 00) placed at their address, extended address records (02, 04)
// moving the base, the end-of-file record (01) ending the image. A record
// that comes twice writes the same bytes again; one that never comes leaves
// its bytes unwritten.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <bitset>
#include <map>

class FlashImage {
public:
    // Whether the bytes make a record a device takes: the count byte matches
    // the length, all bytes add up to 0, the type is 00 to 05 and the length
    // suits the type (no data at the end of file, two bytes of extended
    // address, four of start address).
    static bool wellFormed(const QByteArray& record);
    // A well-formed record of the type, at the address, with the data and
    // its checksum, for tests and generated devices.
    static QByteArray record(quint8 type, quint16 address, const QByteArray& data);
    // The image the records give, in order, up to the end of file.
    static FlashImage ofRecords(const QByteArrayList& records);

    // Applies a well-formed record; gives how many written flash bytes it
    // changed to another value.
    int apply(const QByteArray& record);
    // Where the first data byte of a data record goes, with the extended
    // address that the records so far have set.
    quint32 dataAddress(const QByteArray& record) const;
    bool ended() const { return endOfFile; }
    bool isEmpty() const { return pages.empty(); }
    quint32 lowestAddress() const;
    quint32 highestAddress() const;
    // The bytes from the lowest written address to the highest, with the
    // unwritten ones in between at 0xFF, as erased flash reads.
    QByteArray contents() const;

private:
    static constexpr int PageSize = 256;
    struct Page {
        QByteArray bytes = QByteArray(PageSize, char(0xFF));
        std::bitset<PageSize> written;
    };
    int write(quint32 address, char value);

    std::map<quint32, Page> pages; // by address / PageSize
    quint32 base = 0;
    bool endOfFile = false;
};
