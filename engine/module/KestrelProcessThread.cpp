#include "engine/module/KestrelProcessThread.h"

namespace nimbrel {

KestrelProcessThread::KestrelProcessThread(Kestrel& link, std::filesystem::path filePath, bool toModule)
    : link_(link), filePath_(std::move(filePath)), toModule_(toModule) {}

int KestrelProcessThread::run(const std::stop_token& stop) {
    const std::stop_callback onStop(stop, [this] { link_.requestStop(); });
    const int outcome = toModule_ ? link_.writeToModule(filePath_) : link_.readFromModule(filePath_);
    MutexLock lock(mutex_);
    result_ = outcome;
    done_ = true;
    return outcome;
}

void KestrelProcessThread::stop() {
    link_.requestStop();
}

bool KestrelProcessThread::done() const {
    MutexLock lock(mutex_);
    return done_;
}

int KestrelProcessThread::result() const {
    MutexLock lock(mutex_);
    return result_;
}

}  // namespace nimbrel
