/*
 * Measures benchmarked programs with the system's clocks and resource counters. start() forks a
 * program with its output in a pipe, firstOutputMs() can then wait for output without consuming
 * it, and finish() drains the pipe, reaps the child and gathers its figures. The StartedChild
 * carries the process id, the pipe's read end and the start time between these calls; finish()
 * comes last because it closes the pipe and clears the handle.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

double ms(const timeval& time)
{
    return time.tv_sec * 1e3 + time.tv_usec / 1e3;
}

} // namespace

double nowMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double cpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double processCpuMs(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis: utime and stime
    // are the 12th and 13th of them.
    const QByteArray text = stat.readAll();
    // The command name may itself hold spaces or parentheses, so the split starts after the last
    // ")" and the space behind it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Clock ticks become milliseconds: at 100 ticks a second, 250 + 50 ticks give 3000 ms.
    return 1000.0 * (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

StartedChild start(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // These pointers lead into storage, which must therefore be complete before they are taken and
    // stay alive until execv.
    std::vector<char*> argv;
    for (QByteArray& each : storage)
        argv.push_back(each.data());
    argv.push_back(nullptr);

    StartedChild started;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return started;
    started.startMs = nowMs();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return started;
    }
    started.pid = child;
    started.output = pipeFds[0];
    return started;
}

double firstOutputMs(const StartedChild& child)
{
    pollfd readable{child.output, POLLIN, 0};
    while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
    // Read right after poll returns, so that the later check adds nothing to the time.
    const double now = nowMs();
    // A pipe whose writer has gone without writing is only hung up.
    return (readable.revents & POLLIN) ? now : -1;
}

ChildRun finish(StartedChild& child)
{
    ChildRun result;
    if (child.pid < 0)
        return result;
    char buffer[4096];
    // The pipe is emptied before the wait: a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t got = ::read(child.output, buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(child.output);
    int status = 0;
    rusage usage {};
    while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wallMs = nowMs() - child.startMs;
    result.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    result.maxRssKiB = usage.ru_maxrss;
    // A program that could not be executed ends with 127, and one killed by a signal has not
    // exited normally; both leave ok false.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A second finish() on this handle returns an empty result at once.
    child.pid = -1;
    child.output = -1;
    return result;
}

ChildRun run(const QString& program, const QStringList& arguments)
{
    StartedChild child = start(program, arguments);
    return finish(child);
}

QString valueOf(const QByteArray& output, const char* key)
{
    // With "=" in the prefix, the key "time" does not match a line "timeout=5".
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith(prefix))
            return QString::fromLocal8Bit(line.mid(prefix.size()));
    return QString();
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    // An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString sibling(const QString& name)
{
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

} // namespace bench
