// bench-startup-core: the reference start-up of a command-line program, a
// trivial Qt Core program up to its first line of output.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    std::puts("started");
    return 0;
}
