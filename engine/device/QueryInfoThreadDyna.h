#pragma once
// The name is the query thread's this once was: it is now a state machine on the device's
// connection loop, with no thread of its own.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/device/DevicePtr.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

/// Asks one device for its interface information and waits for the answer up to the connection
/// time-out. `done(timedOut)` runs once, on the connection loop, when the wait is over: timedOut
/// when no result came (a termination asked for is no time-out).
class QueryInfoThreadDyna {
  public:
    QueryInfoThreadDyna(DevicePtr device, std::function<void(bool timedOut)> done);
    /// Terminates and joins.
    ~QueryInfoThreadDyna();
    QueryInfoThreadDyna(const QueryInfoThreadDyna&) = delete;
    QueryInfoThreadDyna& operator=(const QueryInfoThreadDyna&) = delete;

    /// Hands the query to the loop; from any thread.
    void start();
    /// Ends the wait on the loop; from any thread.
    void requestTermination();
    bool finished() const;
    /// Returns once `done` has run (at once when never started). On the loop's thread it
    /// terminates the wait there first.
    void join();

  private:
    /// What the loop's work holds; it may outlive this object by a turn.
    struct State {
        DevicePtr device;
        std::function<void(bool)> done;
        std::uint32_t sequence = 0;  // the loop's
        bool over = false;           // the loop's: `done` has run
        bool terminated = false;     // the loop's
        mutable Mutex mutex;
        std::condition_variable_any ended;
        bool finished NIMBREL_GUARDED_BY(mutex) = false;
    };
    static void begin(const std::shared_ptr<State>& state);
    static void finish(State& state, bool timedOut);
    static void terminate(State& state);

    const std::shared_ptr<State> state_;
    bool started_ = false;  // the owner's
};

}  // namespace nimbrel
