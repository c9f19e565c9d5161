// What a run's outcomes come to: the exit status a script reads, and which
// of two versions is the later, which decides the warning before a
// downgrade.
#include "upload/FailureKind.h"
#include "upload/VersionOrder.h"

#include <QTest>

#include <csignal>

// Checks two pure functions against tables: exitStatus, which folds the outcomes of several ports
// and a signal number into one exit status, and compareVersions, which orders a device's version
// against a file's. The declaration here lets a FailureKind travel through Qt Test's rows. Neither
// test keeps any state between rows, so a new case is one more line in a data function.
Q_DECLARE_METATYPE(FailureKind)

class UploadVerdictsTest : public QObject {
    Q_OBJECT
private slots:
    void exitStatusOfOutcomes_data();
    void exitStatusOfOutcomes();
    void versionOrder_data();
    void versionOrder();
};

void UploadVerdictsTest::exitStatusOfOutcomes_data()
{
    QTest::addColumn<QList<FailureKind>>("outcomes");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");

    using K = FailureKind;
    QTest::newRow("every port done") << QList<K>{K::None, K::None} << 0 << 0;
    QTest::newRow("one failed") << QList<K>{K::None, K::Silent} << 0 << 1;
    QTest::newRow("declined alone") << QList<K>{K::Declined} << 0 << 3;
    // Declining is not a failure, but it still shows beside a success: 3, not 0.
    QTest::newRow("declined beside a success") << QList<K>{K::None, K::Declined} << 0 << 3;
    // The failure decides although it comes second, so the order of the ports must not matter.
    QTest::newRow("a failure outweighs a refusal") << QList<K>{K::Declined, K::Rejected} << 0 << 1;
    // A signal outweighs the outcomes, even the failed open beside it. The status follows the
    // shell's convention of 128 plus the signal number: 128 + 2 = 130.
    QTest::newRow("Ctrl-C") << QList<K>{K::None, K::Interrupted, K::Open} << int(SIGINT) << 130;
    // 128 + 15 = 143.
    QTest::newRow("SIGTERM") << QList<K>{K::Interrupted} << int(SIGTERM) << 143;
    QTest::newRow("usage") << QList<K>{K::Usage} << 0 << 2;
    QTest::newRow("file") << QList<K>{K::File} << 0 << 2;
}

void UploadVerdictsTest::exitStatusOfOutcomes()
{
    QFETCH(QList<FailureKind>, outcomes);
    QFETCH(int, signal);
    QTEST(exitStatus(outcomes, signal), "status");
}

void UploadVerdictsTest::versionOrder_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("order"); // -1 older, 0 same, 1 newer, 2 not comparable

    QTest::newRow("newer minor") << QByteArray("1.50") << QByteArray("1.23") << 1;
    // As text "1.10" would sort before "1.9"; as numbers 10 is above 9.
    QTest::newRow("numbers, not text") << QByteArray("1.10") << QByteArray("1.9") << 1;
    QTest::newRow("older") << QByteArray("1.00") << QByteArray("1.23") << -1;
    QTest::newRow("same") << QByteArray("1.23") << QByteArray("1.23") << 0;
    // "2" is compared as 2.0.0, so a shorter version is not older for being short.
    QTest::newRow("missing parts are zero") << QByteArray("2") << QByteArray("2.0.0") << 0;
    QTest::newRow("a leading v") << QByteArray("v2.1") << QByteArray("2.0") << 1;
    QTest::newRow("a suffix is not compared") << QByteArray("3.14-b") << QByteArray("3.14") << 0;
    QTest::newRow("more parts") << QByteArray("1.2.1") << QByteArray("1.2") << 1;
    QTest::newRow("no number on the device") << QByteArray("beta") << QByteArray("1.0") << 2;
    QTest::newRow("the file's unknown version") << QByteArray("1.0") << QByteArray("unknown") << 2;
    QTest::newRow("empty") << QByteArray() << QByteArray("1.0") << 2;
    // The first part is too large for a 64-bit integer. It must still count as larger than 5, not
    // wrap round or make the versions incomparable.
    QTest::newRow("too many digits") << QByteArray("99999999999999999999999.1") << QByteArray("5") << 1;
}

void UploadVerdictsTest::versionOrder()
{
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, file);
    QFETCH(int, order);
    const std::optional<int> compared = compareVersions(device, file);
    // 2 is only this table's mark for "no result" and is not a value that compareVersions returns.
    QCOMPARE(compared.has_value(), order != 2);
    if (compared)
        QCOMPARE(*compared, order);
}

QTEST_GUILESS_MAIN(UploadVerdictsTest)
#include "tst_uploadverdicts.moc"
