// bench-launch PROGRAM [ARGUMENTS...]: runs the program, then prints its wall
// time and peak memory as key=value lines after what it printed. A child
// forked by a large process starts with that process's resident size as its
// peak (wait4 reports the larger of the two), so a foreign program's own peak
// is measured from this small launcher, which links no Qt.
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fputs("usage: bench-launch PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    std::fflush(stdout);
    const double start = nowMs();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    if (child < 0)
        return 1;
    int status = 0;
    rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child)
        return 1;
    const double wallMs = nowMs() - start;
    std::printf("launched_ms=%.3f\nlaunched_peak_kib=%ld\n", wallMs, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
