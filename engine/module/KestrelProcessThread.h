#pragma once
// One module transfer. No thread of its own despite its name: it runs on the thread that calls
// run(), which is the serial module's port worker (SerialModuleTransfer's) or the command line's
// own thread; the link blocks on the port there, and stop() from any other thread ends its waits.

#include <filesystem>
#include <stop_token>

#include "engine/module/Kestrel.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class KestrelProcessThread {
  public:
    /// `link` is not owned and must outlive this object.
    KestrelProcessThread(Kestrel& link, std::filesystem::path filePath, bool toModule);
    KestrelProcessThread(const KestrelProcessThread&) = delete;
    KestrelProcessThread& operator=(const KestrelProcessThread&) = delete;

    /// Moves the file and returns 0 on success, -1 on failure (the link holds the error). A stop
    /// requested on `stop`, or through stop(), ends the transfer at its next wait.
    int run(const std::stop_token& stop = {});
    /// From any thread: ends the transfer at its next wait, or at once when it starts later.
    void stop();
    bool done() const;
    /// 0 success, -1 failure; 0 until done.
    int result() const;

  private:
    Kestrel& link_;
    const std::filesystem::path filePath_;
    const bool toModule_;
    mutable Mutex mutex_;
    bool done_ NIMBREL_GUARDED_BY(mutex_) = false;
    int result_ NIMBREL_GUARDED_BY(mutex_) = 0;
};

}  // namespace nimbrel
