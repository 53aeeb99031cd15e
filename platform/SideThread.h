#pragma once
// One thread for the few blocking calls an event loop must not make itself (a file's creation and
// sync to disk, a change of the kernel's routes, which waits for its routing lock): it runs what
// it is given in order, each call short and bounded. A chain of steps on the loop awaits one with
// call(), and goes on on the loop with its result. Started at the first call; its destructor lets
// the calls given so far run, then joins it.

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class SideThread {
  public:
    SideThread() = default;
    ~SideThread();
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    /// From any thread.
    void run(std::function<void()> call);

    /// Awaited on `loop`'s thread: `call` runs here, the awaiting chain goes on on the loop.
    template <typename R>
    class Call {
      public:
        Call(SideThread& side, EventLoop& loop, std::function<R()> call)
            : side_(side), loop_(loop), call_(std::move(call)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) {
            side_.run([this, waiting] {
                result_ = call_();
                loop_.post([waiting] { waiting.resume(); });
            });
        }
        R await_resume() { return std::move(result_); }

      private:
        SideThread& side_;
        EventLoop& loop_;
        std::function<R()> call_;
        R result_{};
    };
    template <typename R>
    Call<R> call(EventLoop& loop, std::function<R()> work) {
        return Call<R>(*this, loop, std::move(work));
    }

  private:
    void work(const std::stop_token& stop);

    Mutex mutex_;
    std::condition_variable_any given_;
    std::deque<std::function<void()>> calls_ NIMBREL_GUARDED_BY(mutex_);
    std::jthread thread_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel
