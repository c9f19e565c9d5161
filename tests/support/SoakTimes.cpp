/*
 * Gathers the times of soak runs and prints each profile's median beside its twin's. Every
 * successful run is filed under its device key, while a profile notes only the twin key of each of
 * its runs. Those keys are looked up when the table is printed, so a twin may run after the
 * profiles that are compared with it.
 */
#include "SoakTimes.h"

#include "SoakProfiles.h"

#include <algorithm>
#include <cstdio>

double medianMs(QList<double> ms)
{
    if (ms.isEmpty())
        return -1;
    std::sort(ms.begin(), ms.end());
    const qsizetype middle = ms.size() / 2;
    return ms.size() % 2 ? ms[middle] : (ms[middle - 1] + ms[middle]) / 2.0;
}

void SoakTimes::add(const QString& profile, bool measuresTwin, const QString& deviceKey, const QString& twinKey,
                    bool succeeded, qint64 ms)
{
    if (succeeded)
        byDevice[deviceKey] << double(ms);
    // A row that only measures a twin gets no line in the table; its time serves through byDevice
    // alone.
    if (measuresTwin)
        return;
    if (!order.contains(profile))
        order << profile;
    Profile& entry = profiles[profile];
    if (succeeded)
        entry.ms << double(ms);
    // Noted for failed runs too, so twins can hold more entries than ms.
    entry.twins << twinKey;
    entry.twinOptions = soakKeyOptions(twinKey);
}

void SoakTimes::print(const char* title) const
{
    std::printf("\n%s, median seconds of the runs that uploaded the image:\n%-66s %6s %8s %8s %7s  %s\n", title,
                "profile", "runs", "median", "twin's", "ratio", "twin: the same device without losses");
    const auto seconds = [](double ms) { return ms < 0 ? QStringLiteral("-") : QString::number(ms / 1000, 'f', 2); };
    for (const QString& name : order) {
        const Profile& entry = profiles[name];
        // Each run is set against the median of its twin's runs on its file size.
        QList<double> twinMs;
        for (const QString& twin : entry.twins)
            if (const double ms = medianMs(byDevice.value(twin)); ms >= 0)
                twinMs << ms;
        const double median = medianMs(entry.ms);
        const double twinMedian = medianMs(twinMs);
        // A dash stands for a side with no successful run, and a zero twin median is never divided
        // by.
        const QString ratio =
            median < 0 || twinMedian <= 0 ? QStringLiteral("-") : QString::number(median / twinMedian, 'f', 2);
        const QString twinName = entry.twinOptions.isEmpty() ? QStringLiteral("the plain device") : entry.twinOptions;
        std::printf("%-66s %6lld %8s %8s %7s  %s\n", qPrintable(name), qlonglong(entry.ms.size()),
                    qPrintable(seconds(median)), qPrintable(seconds(twinMedian)), qPrintable(ratio),
                    qPrintable(twinName));
    }
    std::printf("\n");
}
