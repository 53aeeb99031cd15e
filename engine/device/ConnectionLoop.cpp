#include "engine/device/ConnectionLoop.h"

#include <sys/resource.h>

#include <algorithm>
#include <latch>

namespace nimbrel {

namespace {

std::size_t defaultSocketBudget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 512;
    const rlim_t soft = std::min<rlim_t>(limit.rlim_cur, 1u << 20);
    // An eighth is kept back, at least 64, for everything that is not a command connection.
    const rlim_t reserve = std::max<rlim_t>(64, soft / 8);
    return soft > reserve + 16 ? static_cast<std::size_t>(soft - reserve) : 16;
}

}  // namespace

ConnectionLoop::ConnectionLoop(Clock& clock)
    : loop_(clock), socketBudget_(defaultSocketBudget()), thread_([this] { loop_.run(); }) {}

ConnectionLoop::~ConnectionLoop() {
    loop_.stop();
    thread_.join();
}

void ConnectionLoop::runAndWait(const std::function<void()>& task) {
    if (isInLoopThread()) {
        task();
        return;
    }
    std::latch done(1);
    loop_.post([&] {
        task();
        done.count_down();
    });
    done.wait();
}

bool ConnectionLoop::takeSocket() {
    // A newcomer does not overtake a connect that has waited.
    if (socketsTaken_ >= socketBudget_ || !socketWaiters_.empty()) return false;
    ++socketsTaken_;
    return true;
}

void ConnectionLoop::giveSocket() {
    if (socketWaiters_.empty()) {
        if (socketsTaken_ > 0) --socketsTaken_;
        return;
    }
    // The socket passes to the oldest waiter, on a later turn: the caller is closing a connection.
    loop_.post(std::move(socketWaiters_.front()));
    socketWaiters_.pop_front();
}

void ConnectionLoop::waitForSocket(std::function<void()> granted) {
    socketWaiters_.push_back(std::move(granted));
}

void ConnectionLoop::whenTurnAllows(std::function<void()> start) {
    if (startWaiters_.empty() && startsThisTurn_ < kStartsPerTurn) {
        countStart();
        start();
        return;
    }
    startWaiters_.push_back(std::move(start));
}

void ConnectionLoop::countStart() {
    ++startsThisTurn_;
    if (turnPosted_) return;
    // A task posted now runs after the loop's next look at its sockets and timers.
    turnPosted_ = true;
    loop_.post([this] { nextTurn(); });
}

void ConnectionLoop::nextTurn() {
    turnPosted_ = false;
    startsThisTurn_ = 0;
    while (!startWaiters_.empty() && startsThisTurn_ < kStartsPerTurn) {
        std::function<void()> start = std::move(startWaiters_.front());
        startWaiters_.pop_front();
        countStart();
        start();
    }
}

}  // namespace nimbrel
