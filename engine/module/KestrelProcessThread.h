#pragma once
// Runs one module transfer off the caller's thread. The processing window (or the command line)
// waits for `done` on an event; destroying the object, or `stop`, ends the transfer at its next
// wait.

#include <condition_variable>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "engine/module/Kestrel.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class KestrelProcessThread {
  public:
    /// `link` is not owned and must outlive this object.
    KestrelProcessThread(Kestrel& link, std::filesystem::path filePath, bool toModule);
    ~KestrelProcessThread();
    KestrelProcessThread(const KestrelProcessThread&) = delete;
    KestrelProcessThread& operator=(const KestrelProcessThread&) = delete;

    void start();
    void stop();
    bool done() const;
    /// 0 success, -1 failure (the link holds the error); 0 until done.
    int result() const;
    /// Waits until the transfer has ended or `timeoutMs` ran out (negative: no limit); true when done.
    bool waitDone(int timeoutMs) const;

  private:
    void run(std::stop_token token);

    Kestrel& link_;
    const std::filesystem::path filePath_;
    const bool toModule_;
    mutable Mutex mutex_;
    mutable std::condition_variable_any changed_;
    bool done_ NIMBREL_GUARDED_BY(mutex_) = false;
    int result_ NIMBREL_GUARDED_BY(mutex_) = 0;
    std::jthread thread_;  // last: stopped and joined before the fields it uses go
};

}  // namespace nimbrel
