#include "TerminalScreen.h"

#include <QFile>
#include <QProcess>

namespace {

const QString SessionName = QStringLiteral("run");

} // namespace

TerminalScreen::TerminalScreen(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                               const QString& outputFile, int columns, int rows)
{
    // A server of its own, with nothing from a person's configuration; the
    // pane stays when the program ends, so that its last screen and status
    // can be read. A clear from the top corner clears, as on other
    // terminals, rather than keeping the old screen in the history.
    socket = home.filePath(QStringLiteral("tmux.socket"));
    const QString configuration = home.filePath(QStringLiteral("tmux.conf"));
    QFile conf(configuration);
    if (!conf.open(QIODevice::WriteOnly) || conf.write("set -g remain-on-exit on\nset -g history-limit 2000\nset -g scroll-on-clear off\n") < 0)
        return;
    conf.close();
    // A shell waits for the program and keeps its status: tmux's own record
    // of a pane's end is not always kept where no process reaps orphans.
    statusFile = home.filePath(QStringLiteral("status"));
    const QString output = outputFile.isEmpty() ? QString() : QStringLiteral(" > \"$out\"");
    const QString script = QStringLiteral("cd \"$1\" || exit; out=$2; shift 3; \"$0\" \"$@\"%1; echo $? > \"%2\"")
                               .arg(output, statusFile);
    bool ok = false;
    tmux(QStringList{"-f", configuration, "new-session", "-d", "-x", QString::number(columns), "-y", QString::number(rows),
                     "-s", SessionName, "--", "/bin/sh", "-c", script, program, workingDirectory, outputFile, "--"}
             + arguments,
         &ok);
    running = ok;
}

TerminalScreen::~TerminalScreen()
{
    if (running)
        tmux({"kill-server"});
}

QString TerminalScreen::tmux(const QStringList& arguments, bool* ok) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TMUX"));
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("tmux"), QStringList{"-S", socket} + arguments);
    const bool finished = process.waitForFinished(10000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList TerminalScreen::lines() const
{
    // -J joins lines that the terminal wrapped; -S - starts at the history's top.
    QStringList screen = tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", SessionName}).split('\n');
    for (QString& line : screen)
        while (line.endsWith(' '))
            line.chop(1);
    while (!screen.isEmpty() && screen.last().isEmpty())
        screen.removeLast();
    return screen;
}

bool TerminalScreen::type(const QStringList& keys) const
{
    bool ok = false;
    tmux(QStringList{"send-keys", "-t", SessionName} + keys, &ok);
    return ok;
}

bool TerminalScreen::resize(int columns, int rows) const
{
    bool ok = false;
    tmux({"resize-window", "-t", SessionName, "-x", QString::number(columns), "-y", QString::number(rows)}, &ok);
    return ok;
}

std::optional<int> TerminalScreen::exitStatus() const
{
    QFile status(statusFile);
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int code = status.readAll().trimmed().toInt(&ok);
    return ok ? std::optional<int>(code) : std::nullopt;
}
