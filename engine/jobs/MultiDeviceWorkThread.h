#pragma once
// Runs one command over the devices of a job: devices on a local subnet one after another, devices
// behind a router with their paths pinned, devices that share an address at the end, one at a
// time. The name is the worker thread's this once was: it is now a state machine on the connection
// loop, with no thread of its own. Each device's command connection does the talking and tells the
// job its command's outcome there; the web jobs (a subclass's runJob, a chain of steps) run on the
// loop too, in two lanes of slots: setParallel() slots for the local devices, and beside them slots
// for the devices behind a router, as many as the rest of the parallelism but at least 8, so that
// neither kind waits for the other's slow devices. A local slot takes routed devices once every
// local one has begun.
//
// Every device ends with exactly one final status: the answer's, "Timeout" when no answer came in
// time, "Disconnect" when the connection failed or ended without one, "Cancelled" when the job was
// stopped before the device was done.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "engine/device/TcpClient.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatusCell.h"
#include "platform/Task.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class MultiDeviceWorkThread {
  public:
    /// Runs `kind` over `devices`; each device starts "Wait".
    MultiDeviceWorkThread(SearchManager& manager, JobKind kind, Devices devices);
    /// Asks the run to stop and waits for it (join()).
    virtual ~MultiDeviceWorkThread();

    MultiDeviceWorkThread(const MultiDeviceWorkThread&) = delete;
    MultiDeviceWorkThread& operator=(const MultiDeviceWorkThread&) = delete;

    /// Hands the run to the connection loop; from any thread.
    void start();
    /// Ends every device not done yet as "Cancelled" at once and stops the run and each device
    /// under way on the loop; from any thread.
    void cancel();
    /// Returns once the run has ended and nothing on the loop uses this job any more. Off the loop
    /// it waits for that; on the loop's thread it ends the run at once, which a web job with a
    /// device under way cannot (its steps would outlive it): only a command job is let go there.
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
    /// Command-connection jobs that a subclass brings, on the loop: queues the device's command
    /// with `watch` and returns its sequence number (0: nothing could be queued); none when the
    /// kind is not the subclass's.
    virtual std::optional<std::uint32_t> queueCommand(ZrnDevice& device, CommandWatch watch);
    /// A command-connection job's device reached its final status, before its path is let go; on
    /// the loop. Not for a device the job's own cancel ended.
    virtual void commandFinished(const DevicePtr& device, JobStatus status);
    /// Cancels and joins; a subclass calls it from its destructor so nothing runs into its parts
    /// while they go.
    void joinAll();

    SearchManager& manager_;
    const JobKind kind_;

  private:
    using Member = std::uint32_t (MultiDeviceWorkThread::*)(ZrnDevice&, CommandWatch);

    /// A command-connection job under way.
    struct Watched {
        std::size_t index = 0;
        std::uint32_t sequence = 0;
        bool pinned = false;
        bool open = true;  // its completion has not come
    };

    /// The slots of a web job: the local lane, as wide as the parallelism allows, and the routed
    /// lane beside it, at least kRoutedFloor wide; none wider than its devices.
    struct Lanes {
        int local = 0;
        int routed = 0;
    };
    Lanes lanes(std::size_t locals, std::size_t routed) const;

    // On the loop.
    void begin();
    /// Runs a web job over its local and routed devices in `slots`; `then` runs when the last
    /// slot has closed.
    void runLanes(const std::vector<std::size_t>& locals, const std::vector<std::size_t>& routed,
                  Lanes slots);
    /// One device's web job, ending its status.
    Task<bool> runWebDevice(std::size_t index, std::stop_token stop);
    void dispatch(std::size_t index, bool wait);
    std::uint32_t rebootCommand(ZrnDevice& device, CommandWatch watch);
    std::uint32_t unlockCommand(ZrnDevice& device, CommandWatch watch);
    std::uint32_t locateOnCommand(ZrnDevice& device, CommandWatch watch);
    std::uint32_t locateOffCommand(ZrnDevice& device, CommandWatch watch);
    void commandDone(std::size_t slot, const CommandCompletion& completion);
    /// Goes on once everything of the step before has ended: the next deferred device, or the end.
    void advance();
    void stopOnLoop();
    void end();
    bool onLoop() const;

    const Devices devices_;
    std::vector<JobStatusCell> statuses_;  // one per device, in the same order
    std::map<JobKind, Member> commands_;
    std::atomic<std::chrono::milliseconds> answerWait_{std::chrono::milliseconds(5000)};
    int parallel_ = 1;
    std::stop_source stop_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};

    // The loop's own.
    enum class Stage : std::uint8_t { NotBegun, Running, Over };
    Stage stage_ = Stage::NotBegun;
    std::vector<Watched> watched_;
    int openCommands_ = 0;
    int openLanes_ = 0;
    std::vector<std::size_t> deferred_;
    std::size_t nextDeferred_ = 0;
    // What the loop still holds of the job checks this; join() clears it there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Mutex overMutex_;
    std::condition_variable_any overChanged_;
    bool over_ NIMBREL_GUARDED_BY(overMutex_) = false;
};

}  // namespace nimbrel
