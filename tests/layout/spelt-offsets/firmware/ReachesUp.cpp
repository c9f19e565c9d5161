// Not built: firmware/ may spell the layout, but names no header above it.
#include "firmware/RecordLayout.h"
#include "protocol/BootloaderProtocol.h" // caught
int type(const QByteArray& record) { return quint8(record[3]); }
