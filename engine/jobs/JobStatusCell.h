#pragma once
// One device's status in one job, owned by the job. A final status is the last one: whichever of
// the device's worker and a cancel gets there first decides, and the other changes nothing, so
// every device ends with exactly one final status.

#include <atomic>

#include "engine/jobs/JobStatus.h"

namespace nimbrel {

class JobStatusCell {
  public:
    JobStatus get() const { return status_.load(); }
    /// Moves the status on; false, changing nothing, once it is final.
    bool set(JobStatus next) {
        JobStatus current = status_.load();
        do {
            if (isFinalJobStatus(current)) return false;
        } while (!status_.compare_exchange_weak(current, next));
        return true;
    }
    /// Ends a device not done yet as "Cancelled"; false when it had its final status already.
    bool cancel() { return set(JobStatus::Cancelled); }
    /// A new round on the same device (a watch that asks again), whatever the last one ended as.
    void restart(JobStatus first) { status_.store(first); }

  private:
    std::atomic<JobStatus> status_{JobStatus::None};
};

}  // namespace nimbrel
