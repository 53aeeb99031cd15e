#pragma once
// What the desktop benchmarks share: the process CPU time, an idle event loop, a measured step.

#include <time.h>

#include <QEventLoop>
#include <QTimer>

namespace nimbrel::bench {

/// CPU time of the whole process (every thread), in seconds.
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

/// The process CPU time `step` took.
template <class F>
double measure(F&& step) {
    const double start = cpuSeconds();
    step();
    return cpuSeconds() - start;
}

}  // namespace nimbrel::bench
