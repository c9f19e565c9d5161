// The start of most serial tests: a device played on a pseudo-terminal
// linked as COM<port>, and a driver for that port. Set the driver up, then
// QVERIFY(line.open()).
#pragma once

#include "Muldrv32.h"
#include "PtyDevice.h"

struct SerialLine {
    explicit SerialLine(int comNumber = 1)
        : port(comNumber)
        , device(comNumber)
    {
    }

    // Opens the port with the driver's settings as they are now.
    bool open() { return device.isValid() && driver.OpenPort(port); }

    const int port;
    PtyDevice device;
    TMultiCommPortDriver driver;
};
