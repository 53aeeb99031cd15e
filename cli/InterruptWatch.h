#pragma once
// Ctrl-C during long work: instead of ending the program (and leaving devices half done and work
// files behind), each press runs the innermost watch's callback on the session's connection loop,
// never inside a signal handler, so the callback may take locks and wake waiters; it must not
// wait, as nothing on the loop may.
//
// SIGINT is blocked in every thread and read from a signalfd that the loop watches. A handler
// would run on whichever thread the kernel picks, and a runtime that defers handlers to its own
// safe points (the thread sanitizer's does) can hold a press there until that thread next calls
// into it, which a thread asleep in a wait may not do for the whole of a long search.

#include <atomic>
#include <functional>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "platform/UniqueFd.h"

namespace nimbrel {
class ConnectionLoop;
}

namespace nimbrel::cli {

/// The exit status of work stopped by Ctrl-C, as shells report a SIGINT.
inline constexpr int kExitInterrupted = 130;

class InterruptWatch;

/// Ends the program as an unhandled SIGINT does, from any thread.
[[noreturn]] void endProgramAsInterrupted();

/// Takes Ctrl-C over for the program while it lives. Made first in main, before any other thread
/// exists: threads inherit the blocked SIGINT from the thread that starts them. The presses are
/// read while a Reader lives, on its loop; one made before stays queued until then. A press while
/// no watch lives ends the program as SIGINT would have (or is ignored, when the program was
/// started with SIGINT ignored, as a shell starts a background job).
class InterruptHandling {
  public:
    InterruptHandling();
    ~InterruptHandling();
    InterruptHandling(const InterruptHandling&) = delete;
    InterruptHandling& operator=(const InterruptHandling&) = delete;

    /// Reads the presses on `connections`'s loop from here until it goes: made once the program
    /// has its session, gone before the session's loop.
    class Reader {
      public:
        explicit Reader(ConnectionLoop& connections);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

      private:
        ConnectionLoop& connections_;
        InterruptHandling* handling_ = nullptr;  // none when no presses are read
    };

  private:
    friend class InterruptWatch;
    void add(InterruptWatch* watch) NIMBREL_EXCLUDES(mutex_);
    /// Returns once no press is being handed to `watch`.
    void remove(InterruptWatch* watch) NIMBREL_EXCLUDES(mutex_);
    /// On the loop's thread, when the descriptor is readable.
    void readPresses();
    void press() NIMBREL_EXCLUDES(mutex_);

    UniqueFd presses_;
    bool startedIgnoring_ = false;
    Mutex mutex_;
    std::vector<InterruptWatch*> watches_ NIMBREL_GUARDED_BY(mutex_);  // innermost last
};

class InterruptWatch {
  public:
    /// From here until the watch goes, each Ctrl-C calls `onPress`. Watches nest: the innermost
    /// one gets the presses, the outer one gets them back when it goes. Without a live
    /// InterruptHandling a watch sees no press.
    explicit InterruptWatch(std::function<void()> onPress);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool pressed() const { return pressed_; }

  private:
    friend class InterruptHandling;
    std::function<void()> onPress_;
    std::atomic<bool> pressed_{false};
    InterruptHandling* handling_;
};

}  // namespace nimbrel::cli
