#pragma once
// Runs one command over the devices of a job: devices on a local subnet one after another, devices
// behind a router with their paths pinned, devices that share an address at the end, one at a
// time. No device has a thread of its own: each device's command connection does the talking on
// the connection loop and this thread watches every answer at once. The web jobs (a subclass's
// runJob, a chain of steps) run on the connection loop too, in two lanes of slots: setParallel()
// slots for the local devices, and beside them slots for the devices behind a router, as many as
// the rest of the parallelism but at least 8, so that neither kind waits for the other's slow
// devices. A local slot takes routed devices once every local one has begun.
//
// Every device ends with exactly one final status: the answer's, "Timeout" when no answer came in
// time, "Disconnect" when the connection failed or ended without one, "Cancelled" when the job was
// stopped before the device was done.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatusCell.h"
#include "platform/Task.h"

namespace nimbrel {

class MultiDeviceWorkThread {
  public:
    /// Runs `kind` over `devices`; each device starts "Wait".
    MultiDeviceWorkThread(SearchManager& manager, JobKind kind, Devices devices);
    /// Asks the run to stop and waits for it.
    virtual ~MultiDeviceWorkThread();

    MultiDeviceWorkThread(const MultiDeviceWorkThread&) = delete;
    MultiDeviceWorkThread& operator=(const MultiDeviceWorkThread&) = delete;

    void start();
    /// Ends every device not done yet as "Cancelled" and stops the run and each device under way,
    /// wherever they are; the threads are joined by join().
    void cancel();
    /// Waits for the run and every thread it started.
    void join();
    /// Every device has its final status.
    bool finished() const { return finished_; }
    JobKind kind() const { return kind_; }
    int deviceCount() const { return static_cast<int>(devices_.size()); }
    const Devices& devices() const { return devices_; }
    /// Each device's status, in the order of devices().
    std::vector<JobStatus> statuses() const;
    void setAnswerWait(std::chrono::milliseconds wait) { answerWait_ = wait; }
    /// Up to `count` devices on a local subnet at once for the web jobs (1: one after another);
    /// routed devices beside them up to the rest of `count`, at least 8. Set before start().
    void setParallel(int count) { parallel_ = std::max(count, 1); }

  protected:
    /// Web jobs (kinds without an entry in the command table); nothing here. Runs on the
    /// connection loop and never blocks it. Gives whether the job succeeded; it ends `status`
    /// final itself, and a status it leaves open counts as failed.
    virtual Task<bool> runJob(ZrnDevice& device, JobStatusCell& status, const std::stop_token& stop);
    /// Command-connection jobs that a subclass brings: queues the device's command and returns its
    /// sequence number (0: nothing could be queued); none when the kind is not the subclass's.
    virtual std::optional<std::uint32_t> queueCommand(ZrnDevice& device);
    /// A command-connection job's device reached its final status, before its path is let go.
    virtual void commandFinished(const DevicePtr& device, JobStatus status);
    /// Waits for the run and every thread it started; a subclass calls it from its destructor so
    /// nothing runs into its parts while they go.
    void joinAll();

    SearchManager& manager_;
    const JobKind kind_;

  private:
    using Clock = std::chrono::steady_clock;
    using Member = std::uint32_t (MultiDeviceWorkThread::*)(ZrnDevice&);

    /// A command-connection job under way.
    struct Watched {
        std::size_t index = 0;
        std::uint32_t sequence = 0;
        Clock::time_point deadline;
        std::uint32_t connectionsEnded = 0;  // the client's count when the command went out
        bool pinned = false;
    };

    void run(const std::stop_token& stop);
    /// The slots of a web job: the local lane, as wide as the parallelism allows, and the routed
    /// lane beside it, at least kRoutedFloor wide; none wider than its devices.
    struct Lanes {
        int local = 0;
        int routed = 0;
    };
    Lanes lanes(std::size_t locals, std::size_t routed) const;
    /// Runs a web job over its local and routed devices on the connection loop in `slots`, and
    /// waits for them.
    void runOnLoop(const std::vector<std::size_t>& locals, const std::vector<std::size_t>& routed,
                   Lanes slots, const std::stop_token& stop);
    /// One device's web job on the loop, ending its status.
    Task<bool> runWebDevice(std::size_t index, std::stop_token stop);
    void dispatch(std::size_t index, bool wait, const std::stop_token& stop);
    std::uint32_t rebootCommand(ZrnDevice& device);
    std::uint32_t unlockCommand(ZrnDevice& device);
    std::uint32_t locateOnCommand(ZrnDevice& device);
    std::uint32_t locateOffCommand(ZrnDevice& device);
    void tcpCommand(std::size_t index, bool wait, std::uint32_t sequence);
    /// Waits until every watched device of `watched` has its final status, or a stop.
    void settle(std::vector<Watched>& watched, const std::stop_token& stop);
    /// The final status of a watched job, or none while it is still going.
    std::optional<JobStatus> outcomeOf(const Watched& job) const;
    void finish(Watched& job, JobStatus status);

    const Devices devices_;
    std::vector<JobStatusCell> statuses_;  // one per device, in the same order
    std::map<JobKind, Member> commands_;
    std::atomic<std::chrono::milliseconds> answerWait_{std::chrono::milliseconds(5000)};
    std::vector<Watched> started_;  // run thread only

    int parallel_ = 1;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace nimbrel
