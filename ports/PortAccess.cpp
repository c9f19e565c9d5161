/*
 * Gathers who owns a device node and which groups may use it, then turns that into one line of
 * advice for a refused open. factsOf compares the node's group with two lists: the groups this
 * process runs with and those the account database gives the user. advice works from the Facts
 * alone, and a difference between the two lists tells it whether to suggest joining the group or
 * logging in again.
 */
#include "ports/PortAccess.h"

#include <QFile>
#include <QList>

#ifndef Q_OS_WIN
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PortAccess {

namespace {

#ifndef Q_OS_WIN
QList<gid_t> processGroups()
{
    // The call with size 0 only counts the groups; a failure gives -1, which qMax turns into an
    // empty list.
    QList<gid_t> groups(qMax(0, ::getgroups(0, nullptr)));
    groups.resize(qMax(0, ::getgroups(int(groups.size()), groups.data())));
    // The effective group need not be among those getgroups returns; a duplicate does no harm to a
    // membership test.
    groups.append(::getegid());
    return groups;
}

// The groups that the user's account lists, as a new login would get them.
QList<gid_t> accountGroups()
{
    const passwd* user = ::getpwuid(::getuid());
    if (!user)
        return {};
    const QByteArray name = user->pw_name;
    // With room for 0 groups the first call only leaves the needed size in count, and the second
    // fills a list of that size.
    int count = 0;
    ::getgrouplist(name.constData(), user->pw_gid, nullptr, &count);
    QList<gid_t> groups(count);
    if (::getgrouplist(name.constData(), user->pw_gid, groups.data(), &count) < 0)
        return {};
    groups.resize(count);
    return groups;
}
#endif

QString modeText(unsigned mode)
{
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

} // namespace

Facts factsOf(const QString& path)
{
    Facts facts;
#ifdef Q_OS_WIN
    Q_UNUSED(path);
#else
    struct stat node {};
    if (::stat(QFile::encodeName(path).constData(), &node) != 0)
        return facts;
    facts.known = true;
    const passwd* owner = ::getpwuid(node.st_uid);
    facts.owner = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(node.st_uid);
    const group* nodeGroup = ::getgrgid(node.st_gid);
    facts.group = nodeGroup ? QString::fromLocal8Bit(nodeGroup->gr_name) : QString::number(node.st_gid);
    facts.groupIsRoot = node.st_gid == 0;
    // Drops the file type bits, so that a character device shows as 0660 and not as 020660.
    facts.mode = node.st_mode & 07777;
    facts.processHasGroup = processGroups().contains(node.st_gid);
    facts.userHasGroup = accountGroups().contains(node.st_gid);
#endif
    return facts;
}

QString advice(const QString& device, const Facts& facts)
{
    const QString denied = QStringLiteral("permission denied on %1").arg(device);
    if (!facts.known)
        return denied + QStringLiteral(": this user may not open it; ask the administrator");
    const QString node = QStringLiteral("%1 (%2:%3, mode %4)").arg(denied, facts.owner, facts.group, modeText(facts.mode));
    // Read and write must both be granted: 0640 & 0060 gives 0040, so such a group is no way in.
    const bool groupMayUse = (facts.mode & 0060) == 0060 && !facts.groupIsRoot;
    if ((facts.mode & 0006) == 0006 || (groupMayUse && facts.processHasGroup))
        return node + QStringLiteral(": its mode lets this session in, yet the system refuses; ask the administrator "
                                     "(an access rule, or a read-only device?)");
    if (!groupMayUse)
        return node + QStringLiteral(": only its owner or root may open it; ask the administrator, or give such devices "
                                     "a group with a udev rule such as "
                                     "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB[0-9]*\", GROUP=\"dialout\", MODE=\"0660\"");
    // From here on the process lacks the group, or the test of the mode above would have returned.
    if (!facts.userHasGroup)
        return node + QStringLiteral(": add yourself to the group %1 with \"sudo usermod -aG %1 $USER\", then log out "
                                     "and in again").arg(facts.group);
    return node + QStringLiteral(": you are in the group %1, but this session started before: log out and in again, "
                                 "or run \"newgrp %1\"").arg(facts.group);
}

} // namespace PortAccess
