#pragma once
// A chain of steps written as one function: a coroutine that begins when it is awaited or started,
// and gives its caller a value when it ends. A step that waits (a transfer, a pause) suspends the
// chain; whatever ends the wait resumes it, on that thread. Nothing here takes a thread.

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "platform/ThreadAnnotations.h"

namespace nimbrel {

template <typename T>
class Task {
  public:
    struct promise_type {
        std::optional<T> value;
        std::coroutine_handle<> continuation;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            // The awaiting chain goes on at once, without a frame more on the stack.
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                const std::coroutine_handle<> next = self.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_value(T v) { value = std::move(v); }
        // Steps report failures as values; an exception escaping one is a fault.
        void unhandled_exception() { std::terminate(); }
    };

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return std::move(*handle_.promise().value); }

    /// Runs the chain without waiting for it; `done` gets its value on the thread that ends it,
    /// after the chain's own frame is gone.
    void start(std::function<void(T)> done) && { detach(std::move(*this), std::move(done)); }

    /// Runs the chain to its end from a thread that is not the one resuming it (a chain on an
    /// event loop waited for from another thread), or one that ends without suspending.
    T wait() && {
        Mutex mutex;
        std::condition_variable_any ended;
        std::optional<T> out;
        std::move(*this).start([&](T v) {
            MutexLock lock(mutex);
            out = std::move(v);
            ended.notify_all();
        });
        MutexLock lock(mutex);
        ended.wait(lock, [&]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return out.has_value(); });
        return std::move(*out);
    }

  private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    void reset() {
        if (handle_) std::exchange(handle_, {}).destroy();
    }

    /// The frame that starts a chain and outlives it; it frees itself at its end.
    struct Detached {
        struct promise_type {
            Detached get_return_object() { return {}; }
            std::suspend_never initial_suspend() noexcept { return {}; }
            std::suspend_never final_suspend() noexcept { return {}; }
            void return_void() {}
            void unhandled_exception() { std::terminate(); }
        };
    };
    static Detached detach(Task task, std::function<void(T)> done) {
        T value = co_await task;
        task.reset();  // the chain's locals go before anyone hears it ended
        done(std::move(value));
    }

    std::coroutine_handle<promise_type> handle_;
};

}  // namespace nimbrel
