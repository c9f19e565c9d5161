// What qumo-upload tells a person whose port or file it refuses: the
// advice for a refused open as a function of the device's facts, and the
// program itself run against pseudo-terminals that another user may not
// open, that another program holds, or that are no serial port at all.
#include "PtyDevice.h"
#include "UploadProcess.h"
#include "ports/PortAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <optional>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Provokes refusals and checks the words qumo-upload answers with. The permission table feeds
// made-up facts straight to PortAccess::advice, while the other tests run the program and look for
// the message on its standard error. Those refusals come from a pseudo-terminal's owner and mode,
// from a child process that holds it, from a link in the temporary ports folder or from a file's
// content. An Account carries the ids that runAs switches to before the program starts; this needs
// root, so the permission test skips without it and the busy test leaves out its second half.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// A user other than root whom a group lists as a member, with that group:
// such a user's own login has the group, a process started without it not.
std::optional<std::pair<Account, QString>> memberOfAGroup()
{
    ::setgrent();
    // Holds copies of the ids and the name, because the group and passwd entries belong to the C
    // library and later calls may overwrite them. Once set, it stops the inner loop through its
    // condition and the outer one through the break.
    std::optional<std::pair<Account, QString>> found;
    while (const group* entry = ::getgrent()) {
        for (char** member = entry->gr_mem; member && *member && !found; ++member) {
            const passwd* user = ::getpwnam(*member);
            // A listed member may have no account, hence the null check. Root would pass the
            // permission bits anyway. A member whose primary group is this one would keep it in
            // runAs: with primary group 1000 a member of group 20 qualifies, with primary group 20
            // not.
            if (user && user->pw_uid != 0 && user->pw_gid != entry->gr_gid)
                found = std::make_pair(Account{user->pw_uid, user->pw_gid}, QString::fromLocal8Bit(entry->gr_name));
        }
        if (found)
            break;
    }
    ::endgrent();
    return found;
}

// Runs qumo-upload as `account`, with its primary group alone.
UploadProcess runAs(const Account& account, const QStringList& arguments)
{
    QProcess process;
    // The modifier runs in the child between fork and exec, so the test itself stays root and can
    // go on to change owners and start further programs. It has to be set before the start.
    process.setChildProcessModifier([account] {
        // The order matters: setgroups and setgid need root's rights, which setuid gives up for
        // good. Emptying the supplementary groups is what makes a process without a group its user
        // belongs to. Exit status 126 marks a failed switch for the caller to tell apart.
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
            ::_exit(126);
    });
    UploadProcess::start(process, arguments);
    return UploadProcess::finish(process);
}

// Plain numbers, used without a lookup: setuid and setgid take ids that no account has to carry.
const Account Nobody{65534, 65534};

} // namespace

class QumoUploadAdviceTest : public QObject {
    Q_OBJECT
private slots:
    void permissionAdvice_data();
    void permissionAdvice();
    void permissionDeniedToAnotherUser_data();
    void permissionDeniedToAnotherUser();
    void busyNamesTheHolder();
    void openAdvice_data();
    void openAdvice();
    void fileRefusals_data();
    void fileRefusals();

private:
    // Shared by all tests of the class, so a link made here outlives its data row unless the test
    // removes it, as openAdvice does.
    TemporaryPortsFolder ports;
    QTemporaryDir dir;
};

void QumoUploadAdviceTest::permissionAdvice_data()
{
    QTest::addColumn<QString>("group");
    // The type must match what the rows stream in, which is why the modes there are written 0660u;
    // QTest refuses a plain int for an unsigned column. The table for the other user has an int
    // column and plain 0660.
    QTest::addColumn<unsigned>("mode");
    QTest::addColumn<bool>("userHasGroup");
    QTest::addColumn<bool>("processHasGroup");
    QTest::addColumn<QString>("advice");

    // The mode goes in as text to keep its leading zero: node.arg("0660") ends in "mode 0660): ".
    const QString node = "permission denied on /dev/ttyUSB0 (root:dialout, mode %1): ";
    QTest::newRow("not in the node's group") << "dialout" << 0660u << false << false
                                             << node.arg("0660") + "add yourself to the group dialout with "
                                                                   "\"sudo usermod -aG dialout $USER\", then log out and in again";
    QTest::newRow("in the group, not in this session")
        << "dialout" << 0660u << true << false
        << node.arg("0660") + "you are in the group dialout, but this session started before: log out and in again, "
                              "or run \"newgrp dialout\"";
    // In 0640 the group digit is 4, read without write. Joining dialout would not open the port
    // for writing, so the usermod advice must not appear here.
    QTest::newRow("the group may only read") << "dialout" << 0640u << false << false
                                             << node.arg("0640") + "only its owner or root may open it";
    // Spelled out in full because the template above is fixed to root:dialout. Nobody should be
    // told to join the group root, so the advice turns to a udev rule.
    QTest::newRow("the group is root") << "root" << 0660u << false << false
                                       << "permission denied on /dev/ttyUSB0 (root:root, mode 0660): only its owner or "
                                          "root may open it; ask the administrator, or give such devices a group with a "
                                          "udev rule such as SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB[0-9]*\", "
                                          "GROUP=\"dialout\", MODE=\"0660\"";
    QTest::newRow("the session has the group") << "dialout" << 0660u << true << true
                                                << node.arg("0660") + "its mode lets this session in, yet the system refuses";
    // Both group flags are false, but the last digit of 0666 gives everyone read and write, so the
    // mode cannot explain the refusal.
    QTest::newRow("everyone may use it") << "dialout" << 0666u << false << false
                                         << node.arg("0666") + "its mode lets this session in, yet the system refuses";
}

void QumoUploadAdviceTest::permissionAdvice()
{
    // Filled by hand, so these rows need neither root nor a device, and can state combinations
    // that are hard to set up for real.
    PortAccess::Facts facts;
    facts.known = true;
    facts.owner = "root";
    QFETCH(QString, group);
    facts.group = group;
    facts.groupIsRoot = group == "root";
    QFETCH(unsigned, mode);
    facts.mode = mode;
    QFETCH(bool, userHasGroup);
    facts.userHasGroup = userHasGroup;
    QFETCH(bool, processHasGroup);
    facts.processHasGroup = processHasGroup;
    QFETCH(QString, advice);
    const QString said = PortAccess::advice("/dev/ttyUSB0", facts);
    // Compares the beginning alone, which leaves the advice free to say more after the expected
    // words.
    QVERIFY2(said.startsWith(advice), qPrintable(said));
}

void QumoUploadAdviceTest::permissionDeniedToAnotherUser_data()
{
    QTest::addColumn<QString>("group"); // empty: a group that lists a member
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("advice");
    QTest::newRow("a node of another group") << "dialout" << 0660
                                             << "(root:dialout, mode 0660): add yourself to the group dialout";
    QTest::newRow("a node only root may open") << "root" << 0600
                                               << "(root:root, mode 0600): only its owner or root may open it";
    // The group's name is known only at run time. Both %1 stand for it, and a single arg() call
    // fills the two, since it replaces every occurrence of the lowest marker.
    QTest::newRow("a member of the group, in a process without it") << QString() << 0660
                                                                     << "(root:%1, mode 0660): you are in the group %1, but this session started before";
}

void QumoUploadAdviceTest::permissionDeniedToAnotherUser()
{
    // Giving the node to root and another group, and taking on another user's ids, both need root.
    if (::geteuid() != 0)
        QSKIP("needs root, to run the program as another user");
    QFETCH(QString, group);
    QFETCH(QString, advice);
    Account user = Nobody;
    // With an empty group the user and the group must come from the same entry, so both are
    // replaced together and the name is put into the expected advice.
    if (group.isEmpty()) {
        const auto member = memberOfAGroup();
        if (!member)
            QSKIP("no group on this system lists a member");
        std::tie(user, group) = *member;
        advice = advice.arg(group);
    }
    // The word struct is needed because the local QString named group hides the type. A null
    // result means that the system lacks the group, dialout for instance, and the row is skipped.
    const struct group* nodeGroup = ::getgrnam(group.toLocal8Bit().constData());
    if (!nodeGroup)
        QSKIP("no such group here");
    PtyDevice device(0);
    const QByteArray slave = QFile::encodeName(device.slavePath());
    QFETCH(int, mode);
    QVERIFY(::chown(slave.constData(), 0, nodeGroup->gr_gid) == 0 && ::chmod(slave.constData(), mode_t(mode)) == 0);

    const UploadProcess run = runAs(user, {"--info", "-p", device.slavePath()});
    // Checked before the real status, so that a failed change of user is reported as such and not
    // as a wrong answer from qumo-upload.
    QVERIFY2(run.status != 126, "could not become the other user");
    QCOMPARE(run.status, 1);
    const QByteArray expected = "cannot open the port: permission denied on " + slave + " " + advice.toLocal8Bit();
    QVERIFY2(run.err.contains(expected), run.err.constData());
}

void QumoUploadAdviceTest::busyNamesTheHolder()
{
    PtyDevice device(0);
    const QByteArray slave = QFile::encodeName(device.slavePath());
    // Opens the mode to everyone, so that what turns the runs below away is the holder and not a
    // missing permission.
    QVERIFY(::chmod(slave.constData(), 0666) == 0);
    // A program of another name that holds the device as a terminal program
    // would: locked, and closed to further opens but root's.
    QProcess holder;
    // The descriptor has no O_CLOEXEC, so it stays open when the child becomes sleep, and the lock
    // and the exclusive mode last as long as that process. O_NOCTTY keeps the device from becoming
    // its controlling terminal.
    holder.setChildProcessModifier([slave] {
        const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0)
            ::_exit(126);
    });
    holder.start("sleep", {"60"});
    QVERIFY(holder.waitForStarted());
    const QByteArray held = "cannot open the port: busy: another program holds " + slave;

    const UploadProcess run = UploadProcess::run({"--info", "-p", device.slavePath()});
    QCOMPARE(run.status, 1);
    // The pid is the same before and after exec, so the number QProcess knows is the one the
    // message must show beside the name sleep.
    QVERIFY2(run.err.contains(held + ": sleep (pid " + QByteArray::number(holder.processId()) + "); close it and try again"),
             run.err.constData());
    if (::geteuid() == 0) {
        // Another user sees neither the holder's descriptors nor past its TIOCEXCL.
        const UploadProcess unseen = runAs(Nobody, {"--info", "-p", device.slavePath()});
        QVERIFY2(unseen.err.contains(held + ", and no process this user can see has it open: close it, or find it "
                                            "with \"sudo fuser -v " + slave + "\""),
                 unseen.err.constData());
    }
    // Ends the holder long before its 60 seconds are over; waiting collects the process before the
    // pseudo-terminal goes away.
    holder.kill();
    holder.waitForFinished();
}

void QumoUploadAdviceTest::openAdvice_data()
{
    QTest::addColumn<QString>("link"); // where the link com6 points, if anywhere
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    const QString listPorts = "; name the serial device (qumo-upload --list-ports lists them)";
    QTest::newRow("a device that is not a terminal") << QString() << "/dev/null"
                                                     << "/dev/null is a device but not a terminal, so no serial port" + listPorts;
    QTest::newRow("the controlling terminal") << QString() << "/dev/tty"
                                              << "/dev/tty stands for another terminal (your own, the console or a new "
                                                 "one), not a serial port" + listPorts;
    QTest::newRow("a folder") << QString() << "/dev" << "/dev is a folder, not a serial port" + listPorts;
    QTest::newRow("COM6 linked to a device that is not a terminal")
        << "/dev/null" << "6" << "/dev/null is a device but not a terminal, so no serial port" + listPorts;
    // With no link for the number, the message shows the fallback name, whose number is one lower:
    // COM200 gives /dev/ttyS199.
    QTest::newRow("an unmapped COM number")
        << QString() << "200"
        << "no such device: /dev/ttyS199 (COM200 is not mapped); find the device with qumo-upload --list-ports, then "
           "map it: qumo-upload --map 200 /dev/ttyUSB0";
    QTest::newRow("a mapped COM number whose device is gone")
        << "/dev/ttyUSB-gone-for-good" << "6"
        << "no such device: COM6 points to /dev/ttyUSB-gone-for-good, which is not there (adapter unplugged?)";
}

void QumoUploadAdviceTest::openAdvice()
{
    QFETCH(QString, link);
    const QString comLink = ports.path() + "/com6";
    // QFile::link does not replace an existing file, so a link left by an earlier row would make
    // the next call fail.
    QFile::remove(comLink);
    QVERIFY(link.isEmpty() || QFile::link(link, comLink));
    QFETCH(QString, port);
    const UploadProcess run = UploadProcess::run({"--info", "-p", port});
    // Removed before the checks, because a failing check returns from the function at once and
    // would leave the link to the next row.
    QFile::remove(comLink);
    QCOMPARE(run.status, 1);
    QFETCH(QString, message);
    // The colon in front and the newline behind pin the whole message, so extra words at its end
    // would fail the row.
    QVERIFY2(run.err.contains(": cannot open the port: " + message.toLocal8Bit() + "\n"), run.err.constData());
    // For a COM number the message must name what the link leads to, such as /dev/null, and not
    // the link's own path.
    QVERIFY2(!run.err.contains(ports.path().toLocal8Bit()), "the ports folder is no device");
}

void QumoUploadAdviceTest::fileRefusals_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // A record, an end record and a line with the version, 1.23. That last line is what the two
    // --firmware-version rows are measured against.
    const QByteArray windowFile = "0401000012345678E7\r\n00000001FF\r\n1.23\r\n";
    QTest::newRow("a version other than the file's own")
        << windowFile << "firmware.hex" << QStringList{"--firmware-version", "1.24"} << 2
        << "firmware.hex: it carries its own version 1.23; --firmware-version is for Intel HEX files, which carry none; "
           "nothing was sent";
    // Past the file, to the port, which is not there.
    QTest::newRow("the file's own version") << windowFile << "firmware.hex" << QStringList{"--firmware-version", "1.23"}
                                            << 1 << "COM200: cannot open the port";
    // The length 12 is given because the bytes contain zeros, at which a plain C string would end.
    // The literal is split after \x7f since the E of ELF would otherwise be read as another hex
    // digit.
    QTest::newRow("an ELF executable") << QByteArray("\x7f" "ELF\x01\x01\x01\0\0\0\0\0", 12) << "firmware.elf"
                                       << QStringList() << 2
                                       << "firmware.elf: an ELF executable, not a HEX text file; make one with "
                                          "\"objcopy -O ihex firmware.elf firmware.hex\"; nothing was sent";
}

void QumoUploadAdviceTest::fileRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    QFETCH(QStringList, options);
    // COM200 has no device, so the status tells how far the run came: 2 when the file is refused,
    // 1 when the file passes and the port then fails to open.
    const UploadProcess run = UploadProcess::run(options + QStringList{"--info", "-p", "200", file.fileName()});
    QTEST(run.status, "status");
    QFETCH(QString, message);
    QVERIFY2(run.err.contains(message.toLocal8Bit()), run.err.constData());
}

QTEST_GUILESS_MAIN(QumoUploadAdviceTest)
#include "tst_qumouploadadvice.moc"
