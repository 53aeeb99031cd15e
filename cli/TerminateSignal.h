#pragma once
// SIGTERM for a command that runs until it is stopped (`serve`): blocked in every thread and read
// from a signalfd that the command waits on, as Ctrl-C is (InterruptWatch). Made in main before
// any other thread starts, and only for such a command: every other one keeps the default action.

#include "platform/UniqueFd.h"

namespace nimbrel::cli {

class TerminateSignal {
  public:
    TerminateSignal();
    ~TerminateSignal();
    TerminateSignal(const TerminateSignal&) = delete;
    TerminateSignal& operator=(const TerminateSignal&) = delete;

    /// Readable once SIGTERM came; -1 when no descriptor could be made (SIGTERM then ends the
    /// program as it would without us).
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

}  // namespace nimbrel::cli
