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

    // Opens the pseudo-terminal and links it as COM<port>; with port 0 it
    // takes the lowest number from 1 to 256 that has neither a link nor a
    // device. Refuses to replace anything that exists.
    bool open(int port, QString* error);
    void close();

    int master() const { return masterFd; }
    int port() const { return comNumber; }
    QString slavePath() const { return slave; }
    QString linkPath() const { return link; }

private:
    int masterFd = -1;
    // Held open so that the line never hangs up between two users.
    int slaveFd = -1;
    int comNumber = 0;
    QString slave;
    QString link;
};
