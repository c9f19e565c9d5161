// A real terminal emulator (tmux, detached) running one program, whose
// screen a test reads as a person sees it: what the program's cursor
// movements and clears left, not the bytes it wrote.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

class TerminalScreen {
public:
    // Starts `program` with `arguments` on a terminal of `columns` x `rows`
    // in `workingDirectory`, its standard output into `outputFile` when one
    // is named (as with "| tee"); the terminal stays after the program ends.
    TerminalScreen(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                   const QString& outputFile = QString(), int columns = 120, int rows = 40);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    bool started() const { return running; }
    // The lines on the screen and above it, trailing blanks trimmed.
    QStringList lines() const;
    // Types keys as tmux names them ("n", "Enter", "C-c").
    bool type(const QStringList& keys) const;
    // The terminal takes a new size, as when its window is resized.
    bool resize(int columns, int rows) const;
    // The program's exit status once it has ended.
    std::optional<int> exitStatus() const;

private:
    QString tmux(const QStringList& arguments, bool* ok = nullptr) const;

    QTemporaryDir home;
    QString socket;
    QString statusFile;
    bool running = false;
};
