#include "cli/TerminateSignal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

namespace nimbrel::cli {

namespace {

sigset_t terminateSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

TerminateSignal::TerminateSignal() {
    const sigset_t set = terminateSet();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Left blocked: the other threads are gone by now or about to be, and a SIGTERM still pending ends
// nothing the program has not finished.
TerminateSignal::~TerminateSignal() = default;

}  // namespace nimbrel::cli
