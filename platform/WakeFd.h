#pragma once
// An eventfd that wakes a thread blocked in poll(2): another thread signals it, the waiter polls
// it beside its sockets and drains it when it fires.

#include "platform/UniqueFd.h"

namespace nimbrel {

class WakeFd {
  public:
    WakeFd();
    /// False only when the system had no descriptor to give.
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    void signal();
    void drain();

  private:
    UniqueFd fd_;
};

}  // namespace nimbrel
