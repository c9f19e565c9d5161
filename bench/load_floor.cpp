// bench-load-floor FILE OUTPUT_BYTES [--plain]: the physical floor of a load,
// in a fresh process as a load is: the file's bytes read once from the page
// cache into fresh memory and each looked at once, and an output of
// OUTPUT_BYTES written once. The memory is made ready as the loader makes
// its buffers ready, unless --plain. Prints floor_ms.
#include "BenchSupport.h"
#include "firmware/HugePages.h"

#include <QByteArray>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <numeric>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        QTextStream(stderr) << "usage: bench-load-floor FILE OUTPUT_BYTES [--plain]\n";
        return 1;
    }
    const bool prepared = argc < 4 || QByteArray(argv[3]) != "--plain";
    const double start = bench::nowMs();
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QByteArray text(file.size(), Qt::Uninitialized);
    if (prepared)
        HugePages::faultIn(text.data(), text.size());
    if (file.read(text.data(), text.size()) != text.size())
        return 1;
    const int sum = std::accumulate(text.cbegin(), text.cend(), 0);
    QByteArray output(QByteArray(argv[2]).toLongLong(), Qt::Uninitialized);
    if (prepared)
        HugePages::faultIn(output.data(), output.size());
    std::fill(output.begin(), output.end(), static_cast<char>(sum));
    const double floorMs = bench::nowMs() - start;
    // The sums keep the passes from being left out as unused.
    QTextStream(stdout) << "floor_ms=" << floorMs << "\n"
                        << "check=" << (sum + output.back()) % 2 << "\n";
    return 0;
}
