// Makes firmware files of the uploader's format: record lines of hex pairs
// without a leading colon, the first loading at 0100, an end-of-file record,
// then a version line. For trying the uploader, tests and benchmarks.
#pragma once

#include <QByteArray>

struct SampleFirmwareOptions {
    qint64 dataBytes = 1024; // at least 1, or no record loads at 0100
    int bytesPerRecord = 16;
    QByteArray version = "1.23";
    QByteArray lineBreak = "\r\n";
    quint32 seed = 1;
};

QByteArray makeSampleFirmware(const SampleFirmwareOptions& options);
