// The soaks' table of times: each profile's median seconds beside the
// median of the same device without its losses, run in the same sitting on
// the same file size, and their ratio. Printed, never asserted.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class SoakTimes {
public:
    // One run of a row of addSoakRows: its profile, the keys of its own
    // device and of its twin (the columns "deviceKey" and "twinKey"),
    // whether it uploaded the file's image, and how long it took. Only runs
    // that succeeded count towards a median.
    void add(const QString& profile, bool measuresTwin, const QString& deviceKey, const QString& twinKey,
             bool succeeded, qint64 ms);
    void print(const char* title) const;

private:
    struct Profile {
        QList<double> ms;
        QStringList twins; // one entry a run, so that sizes weigh as often as they ran
        QString twinOptions;
    };
    QStringList order;
    QHash<QString, Profile> profiles;
    QHash<QString, QList<double>> byDevice;
};

// The middle value, or the mean of the two middle ones; -1 when empty.
double medianMs(QList<double> ms);
