// Not built: lines that spell a record's layout, each marked "caught", for
// the layout test to find, among lines it must let be.
bool isEnd(const QByteArray& record) { return record.at(3) == 0x01; } // caught
int count(const QByteArray& record) { return quint8(record[0]); } // caught
QByteArray data(const QByteArray& currentRecord) { return currentRecord.mid(4, 2); } // caught
int type(const QByteArray& record) { return byteAt(record, 3); } // caught
QByteArray address(const QByteArray& line) { return line.mid(2, 4); } // caught
QByteArray kind(const QByteArray& recordLine) { return recordLine.sliced(6, 2); } // caught
QByteArray first(const QByteArrayList& records) { return records[0]; }
QByteArray at(const QByteArrayList& records, int index) { return records[index]; }
QByteArray rest(const QByteArray& line) { return line.mid(1); }
