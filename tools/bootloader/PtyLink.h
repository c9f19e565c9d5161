// A pseudo-terminal whose slave side is registered as COMn in the per-user
// ports folder, for as long as this object lives.
#pragma once

#include <QString>

class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Opens the pseudo-terminal and links it as COM<port>. With port 0 it
    // takes the lowest of COM1 to COM9 that has no link, preferring one whose
    // serial node (looked up in deviceFolder, /dev outside tests) does not
    // exist either: a link takes precedence over the node, so the node is
    // then shadowed while the link lives. An existing link is never replaced.
    bool open(int port, const QString& deviceFolder, QString* error);
    // Serves an existing terminal instead, such as the host end of a virtual
    // machine's serial port, made raw; no link is made.
    bool attach(const QString& terminalPath, QString* error);
    void close();

    int master() const { return masterFd; }
    int port() const { return comNumber; }
    QString slavePath() const { return slave; }
    QString linkPath() const { return link; }
    // The node that COMn named before the link, when it exists.
    QString shadowedNode() const { return shadowed; }

private:
    int masterFd = -1;
    // Held open so that the line never hangs up between two users.
    int slaveFd = -1;
    int comNumber = 0;
    QString slave;
    QString link;
    QString shadowed;
};
