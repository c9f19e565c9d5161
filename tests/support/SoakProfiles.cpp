#include "SoakProfiles.h"

#include "FirmwareFixture.h"

#include <QProcess>
#include <QSet>

#include <QTest>

#include <algorithm>
#include <random>

namespace {

constexpr bool MayGiveUp = true;
constexpr bool Succeeds = false;

} // namespace

// Record counts stay small where each record costs a second or more. The
// devices stay within what the host's reply attribution assumes, above all
// an answer within 2 s of the message being written, queueing included;
// slow devices that queue what arrives while they work are kept moderate,
// since a copy waits behind the one before it and both must be answered
// within that bound.
const QList<SoakProfile>& soakProfiles()
{
    static const QList<SoakProfile> profiles{
        {"clean", {}, 10, 60, Succeeds},
        {"quick turnaround", {"--delay", "80"}, 8, 40, Succeeds},
        {"5 to 10 ms late, a reply lost in a hundred", {"--delay", "5", "--jitter", "5", "--drop", "0.01"}, 30, 60,
         Succeeds},
        {"300 to 600 ms late", {"--delay", "300", "--jitter", "300"}, 6, 10, Succeeds},
        {"slow device", {"--delay", "600", "--jitter", "1400"}, 5, 6, MayGiveUp},
        {"slow device, both copies of a record rejected",
         {"--delay", "600", "--jitter", "400", "--reject-record", "2:2"}, 5, 6, MayGiveUp},
        {"busy device: input lost while it works", {"--busy", "--delay", "600", "--jitter", "600"}, 5, 6, Succeeds},
        {"replies in single bytes", {"--split", "3"}, 10, 40, Succeeds},
        // Ordinary lines: none of them may make an upload give up.
        {"a reply lost in a hundred", {"--drop", "0.01"}, 40, 80, Succeeds},
        {"a reply lost in fifty", {"--drop", "0.02"}, 25, 40, Succeeds},
        {"a reply lost in twenty", {"--drop", "0.05"}, 15, 25, Succeeds},
        {"dropped replies", {"--drop", "0.15"}, 8, 14, MayGiveUp},
        {"rejected records", {"--reject", "0.2"}, 10, 40, MayGiveUp},
        {"garbled records", {"--corrupt", "0.2"}, 10, 40, MayGiveUp},
        {"everything at once",
         {"--drop", "0.1", "--reject", "0.1", "--corrupt", "0.1", "--split", "2", "--delay", "20"}, 8, 20, MayGiveUp},
        // The device erases after F1 beyond the host's pause, losing what
        // arrives meanwhile.
        {"erase after F1", {"--erase", "700"}, 8, 16, Succeeds},
        {"a second's erase after F1", {"--erase", "1000"}, 20, 40, Succeeds},
        {"three seconds' erase after F1", {"--erase", "3000"}, 20, 40, Succeeds},
        {"bytes lost and garbled on the line",
         {"--lose-bytes", "0.01", "--garble-bytes", "0.01", "--wire-baud", "38400"}, 15, 40, MayGiveUp},
        // Payload and "OK" in two lines: that "OK" ends the payload and must
        // never count as an acknowledgement.
        {"two-line replies, record 2 refused twice", {"--two-line", "--reject-record", "2:2"}, 6, 30, Succeeds},
        {"two-line replies, busy, record 2 refused once",
         {"--two-line", "--busy", "--delay", "20", "--reject-record", "2:1"}, 6, 30, Succeeds},
        {"two-line replies, rejected records", {"--two-line", "--reject", "0.2"}, 8, 30, MayGiveUp},
        // A copy queued behind a sector erase is answered late, when the next
        // record is outstanding; the host's pacing keeps the queue short.
        {"slow sector erases and slow copies",
         {"--sector-erase", "600", "--sector", "16", "--slow-duplicate", "1300"}, 5, 7, MayGiveUp},
        {"slow sector erases and slow copies, busy, record 4 refused once",
         {"--busy", "--sector-erase", "600", "--sector", "16", "--slow-duplicate", "1300", "--reject-record", "4:1"},
         5, 7, MayGiveUp},
        {"slow sector erases, slower copies, record 4 refused once",
         {"--sector-erase", "500", "--sector", "16", "--slow-duplicate", "800", "--reject-record", "4:1"}, 5, 8,
         Succeeds},
        // One reply byte in twenty lost or garbled: a reply may become
        // unreadable, and what the host reads after it stays ambiguous for a while.
        {"reply bytes lost", {"--lose-reply-bytes", "0.05"}, 6, 12, MayGiveUp},
        {"reply bytes garbled", {"--garble-reply-bytes", "0.05"}, 6, 12, MayGiveUp},
        {"reply bytes lost and garbled", {"--lose-reply-bytes", "0.05", "--garble-reply-bytes", "0.05"}, 6, 10,
         MayGiveUp},
        // A stray byte joins the next reply line and makes it unreadable; the
        // device sends them only while idle, that is while the host waits.
        // One every copy interval (up to 2 s) or more often spoils every
        // reply after a wait.
        {"stray bytes between replies", {"--stray", "800"}, 6, 10, MayGiveUp},
        {"stray bytes, dropped replies", {"--stray", "4000", "--drop", "0.1", "--delay", "50"}, 8, 16, MayGiveUp},
        {"restart on the end record", {"--restart-on-end"}, 8, 30, Succeeds},
        {"restart on the end record, a reply lost in ten", {"--restart-on-end", "--drop", "0.1"}, 6, 16, Succeeds},
        {"a bit of everything on the line",
         {"--delay", "300", "--jitter", "500", "--busy", "--erase", "450", "--lose-bytes", "0.005", "--garble-bytes",
          "0.005", "--drop", "0.05", "--reject", "0.05", "--split", "1", "--wire-baud", "38400"},
         5, 7, MayGiveUp},
        {"a bit of all the new ones",
         {"--two-line", "--delay", "20", "--jitter", "60", "--sector-erase", "300", "--sector", "32",
          "--slow-duplicate", "400", "--reject", "0.05", "--lose-reply-bytes", "0.01", "--garble-reply-bytes", "0.01",
          "--stray", "1500", "--restart-on-end"},
         6, 10, MayGiveUp},
        {"a bit of everything",
         {"--two-line", "--delay", "200", "--jitter", "400", "--busy", "--erase", "450", "--sector-erase", "300",
          "--sector", "32", "--slow-duplicate", "300", "--lose-bytes", "0.005", "--garble-bytes", "0.005", "--drop",
          "0.05", "--reject", "0.05", "--lose-reply-bytes", "0.02", "--garble-reply-bytes", "0.02", "--stray", "3000",
          "--split", "1", "--wire-baud", "38400"},
         5, 7, MayGiveUp},
        // Boards that state their worst answer time: a reply unanswered past
        // it is lost for good, and the next copy goes out without doubt.
        {"a reply lost in a hundred, 250 ms bound", {"--drop", "0.01"}, 40, 80, Succeeds, {"--reply-within", "250"}},
        {"a reply lost in twenty, 250 ms bound", {"--drop", "0.05"}, 20, 30, Succeeds, {"--reply-within", "250"}},
        {"three seconds' erase after F1, 250 ms bound", {"--erase", "3000"}, 20, 40, Succeeds,
         {"--reply-within", "250"}},
        {"5 to 10 ms late, a reply lost in a hundred, 250 ms bound", {"--delay", "5", "--jitter", "5", "--drop", "0.01"},
         30, 60, Succeeds, {"--reply-within", "250"}},
    };
    return profiles;
}

QStringList withoutLosses(const QStringList& deviceOptions)
{
    // A new board comes only after a restart on the end record, so it goes with it.
    static const QStringList lossFlags{"--busy", "--restart-on-end"};
    static const QStringList lossOptions{"--drop",         "--reject",           "--reject-record",
                                         "--corrupt",      "--lose-bytes",       "--garble-bytes",
                                         "--erase",        "--lose-reply-bytes", "--garble-reply-bytes",
                                         "--stray",        "--new-board-after"};
    QStringList kept;
    for (qsizetype i = 0; i < deviceOptions.size(); ++i) {
        if (lossOptions.contains(deviceOptions[i]))
            ++i; // and its value
        else if (!lossFlags.contains(deviceOptions[i]))
            kept << deviceOptions[i];
    }
    return kept;
}

namespace {

struct SoakRow {
    QString name;
    QString profile;
    QStringList options; // without the seed
    int seed;
    int records;
    bool mayGiveUp;
    QStringList uploadOptions;
    bool measuresTwin = false;
};

QString keyOf(const QStringList& options, const QStringList& uploadOptions, int records)
{
    return QStringLiteral("%1|%2|%3").arg(options.join(' '), uploadOptions.join(' ')).arg(records);
}

int recordsOfSoakFile()
{
    return int(recordsOf(qEnvironmentVariable("QUMO_SOAK_FILE")).size());
}

// A profile takes a file size that its twin already runs in this round
// where one lies within its own range (the nearest to the size drawn), so
// that one twin run serves several profiles.
int sharedSize(QList<int>& sizes, int drawn, int fewest, int most)
{
    const auto distance = [drawn](int size) { return std::abs(size - drawn); };
    int chosen = -1;
    for (const int size : std::as_const(sizes))
        if (size >= fewest && size <= most && (chosen < 0 || distance(size) < distance(chosen)))
            chosen = size;
    if (chosen < 0) {
        chosen = drawn;
        sizes << drawn;
    }
    return chosen;
}

// QUMO_SOAK_DEVICE's rows: a device asked of, so every run must succeed.
QList<SoakRow> ownDeviceRows(int rounds, bool ownFile)
{
    const QStringList options = QProcess::splitCommand(qEnvironmentVariable("QUMO_SOAK_DEVICE"));
    const QString device = options.isEmpty() ? QStringLiteral("the plain device") : options.join(' ');
    const bool seeded = qEnvironmentVariableIsSet("QUMO_SOAK_SEED");
    const int firstSeed = seeded ? qEnvironmentVariableIntValue("QUMO_SOAK_SEED") : 1;
    QList<SoakRow> rows;
    for (int seed = firstSeed; seed < firstSeed + rounds; ++seed)
        rows << SoakRow{QStringLiteral("%1, seed %2").arg(device).arg(seed), device, options, seed,
                        ownFile ? recordsOfSoakFile() : 40, false, {}};
    return rows;
}

QList<SoakRow> profileRows(SoakFrontEnd frontEnd)
{
    const int rounds = std::max(1, qEnvironmentVariableIntValue("QUMO_SOAK_ROUNDS"));
    const bool ownFile = qEnvironmentVariableIsSet("QUMO_SOAK_FILE");
    if (qEnvironmentVariableIsSet("QUMO_SOAK_DEVICE"))
        return ownDeviceRows(rounds, ownFile);
    QList<SoakRow> rows;
    const bool seeded = qEnvironmentVariableIsSet("QUMO_SOAK_SEED");
    std::mt19937 random(seeded ? qEnvironmentVariableIntValue("QUMO_SOAK_SEED") : 7);
    for (int round = 0; round < rounds; ++round) {
        // The file sizes that each twin runs in this round.
        QHash<QString, QList<int>> twinSizes;
        for (const SoakProfile& profile : soakProfiles()) {
            const int seed = int(random() % 100000);
            const int drawn =
                profile.fewestRecords + int(random() % unsigned(profile.mostRecords - profile.fewestRecords + 1));
            // Drawn for every profile, so that each keeps its seed on both front ends.
            if (frontEnd == SoakFrontEnd::Window && !profile.qumoUploadOptions.isEmpty())
                continue;
            QList<int>& sizes = twinSizes[keyOf(withoutLosses(profile.options), profile.qumoUploadOptions, 0)];
            const int records =
                ownFile ? recordsOfSoakFile() : sharedSize(sizes, drawn, profile.fewestRecords, profile.mostRecords);
            rows << SoakRow{QStringLiteral("%1, round %2").arg(QLatin1String(profile.name)).arg(round + 1),
                            QString::fromLatin1(profile.name),
                            profile.options,
                            seed,
                            records,
                            profile.qumoUploadMayGiveUp,
                            profile.qumoUploadOptions};
        }
    }
    return rows;
}

// A twin is no harder than any device it stands beside: it may give up only
// where every one of them may.
QList<SoakRow> twinRows(const QList<SoakRow>& rows)
{
    QSet<QString> measured;
    for (const SoakRow& row : rows)
        measured << keyOf(row.options, row.uploadOptions, row.records);
    QList<SoakRow> twins;
    QHash<QString, qsizetype> twinAt;
    for (const SoakRow& row : rows) {
        const QStringList options = withoutLosses(row.options);
        const QString key = keyOf(options, row.uploadOptions, row.records);
        if (measured.contains(key))
            continue;
        if (twinAt.contains(key)) {
            twins[twinAt[key]].mayGiveUp &= row.mayGiveUp;
            continue;
        }
        const QString device = options.isEmpty() ? QStringLiteral("the plain device") : options.join(' ');
        const QString upload =
            row.uploadOptions.isEmpty() ? QString() : QStringLiteral(", ") + row.uploadOptions.join(' ');
        const QString profile = QStringLiteral("without losses: %1%2").arg(device, upload);
        twinAt[key] = twins.size();
        twins << SoakRow{QStringLiteral("%1, %2 records").arg(profile).arg(row.records),
                         profile,
                         options,
                         row.seed,
                         row.records,
                         row.mayGiveUp,
                         row.uploadOptions,
                         true};
    }
    return twins;
}

} // namespace

void addSoakRows(SoakFrontEnd frontEnd)
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("qumoUploadMayGiveUp");
    QTest::addColumn<QStringList>("uploadOptions");
    QTest::addColumn<bool>("measuresTwin");
    QTest::addColumn<QString>("deviceKey");
    QTest::addColumn<QString>("twinKey");
    const QList<SoakRow> rows = profileRows(frontEnd);
    for (const SoakRow& row : rows + twinRows(rows))
        QTest::newRow(qPrintable(row.name))
            << row.profile << (row.options + QStringList{"--seed", QString::number(row.seed)}) << row.records
            << row.mayGiveUp << row.uploadOptions << row.measuresTwin
            << keyOf(row.options, row.uploadOptions, row.records)
            << keyOf(withoutLosses(row.options), row.uploadOptions, row.records);
}

QString soakFirmwareFile(const QTemporaryDir& dir, int records)
{
    if (qEnvironmentVariableIsSet("QUMO_SOAK_FILE"))
        return qEnvironmentVariable("QUMO_SOAK_FILE");
    return writeFirmwareFile(dir, QStringLiteral("soak.hex"), records);
}

QString soakKeyOptions(const QString& key)
{
    return key.section('|', 0, 0);
}
