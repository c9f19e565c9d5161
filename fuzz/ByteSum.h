// The sum of a record's bytes modulo 256, kept apart from the code under
// test, so that a fault in its own sum shows in a fuzz target.
#pragma once

#include <QByteArray>

inline quint8 byteSum(const QByteArray& bytes)
{
    quint8 sum = 0;
    for (char byte : bytes)
        sum = quint8(sum + quint8(byte));
    return sum;
}
