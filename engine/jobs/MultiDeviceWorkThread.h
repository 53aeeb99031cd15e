#pragma once
// Runs one command over the devices of a job: devices on a local subnet one after another, devices
// behind a router with their paths pinned, devices that share an address at the end, one at a
// time. Command-connection jobs need no thread of their own per device: each device's worker does
// the talking and this thread watches every answer at once. Jobs that block (the web jobs of a
// subclass's runJob) get a thread per device behind a router, as the sharing rule allows, and
// with setParallel() up to that many local devices at once.
//
// Every device ends with exactly one final status: the answer's, "Timeout" when no answer came in
// time, "Disconnect" when the connection failed or ended without one, "Cancelled" when the job was
// stopped before the device was done.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class MultiDeviceWorkThread {
  public:
    MultiDeviceWorkThread(SearchManager& manager, Devices devices);
    /// Asks the run to stop and waits for it and for every per-device thread it started.
    virtual ~MultiDeviceWorkThread();

    MultiDeviceWorkThread(const MultiDeviceWorkThread&) = delete;
    MultiDeviceWorkThread& operator=(const MultiDeviceWorkThread&) = delete;

    void start();
    void requestTermination();
    /// Every device has its final status.
    bool finished() const { return finished_; }
    int deviceCount() const { return static_cast<int>(devices_.size()); }
    const Devices& devices() const { return devices_; }
    void setAnswerWait(std::chrono::milliseconds wait) { answerWait_ = wait; }
    /// Up to `count` devices on a local subnet at once for the jobs that block (1: one after
    /// another). Set before start().
    void setParallel(int count) { parallel_ = std::max(count, 1); }

  protected:
    /// Jobs without an entry in the command table (the web jobs); nothing here. Returns whether
    /// the job succeeded; it sets the device's final status itself.
    virtual bool runJob(ZrnDevice& device, bool wait, const std::stop_token& stop);
    /// Command-connection jobs that a subclass brings: queues the device's command and returns its
    /// sequence number (0: nothing could be queued); none when the job is not the subclass's.
    virtual std::optional<std::uint32_t> queueCommand(ZrnDevice& device);
    /// A command-connection job's device reached its final status, before its path is let go.
    virtual void commandFinished(const DevicePtr& device, std::uint8_t status);
    /// Waits for the run and every per-device thread; a subclass calls it from its destructor so
    /// nothing runs into its parts while they go.
    void joinAll();

    SearchManager& manager_;

  private:
    using Clock = std::chrono::steady_clock;
    using Member = void (MultiDeviceWorkThread::*)(const DevicePtr&, bool);

    /// A command-connection job under way.
    struct Watched {
        DevicePtr device;
        std::uint32_t sequence = 0;
        Clock::time_point deadline;
        std::uint32_t connectionsEnded = 0;  // the client's count when the command went out
        bool pinned = false;
    };

    void run(const std::stop_token& stop);
    void dispatch(const DevicePtr& device, bool wait, const std::stop_token& stop);
    void rebootCommand(const DevicePtr& device, bool wait);
    void unlockCommand(const DevicePtr& device, bool wait);
    void locateOnCommand(const DevicePtr& device, bool wait);
    void locateOffCommand(const DevicePtr& device, bool wait);
    void tcpCommand(const DevicePtr& device, bool wait, std::uint32_t sequence);
    /// Waits until every watched device of `watched` has its final status, or a stop.
    void settle(std::vector<Watched>& watched, const std::stop_token& stop);
    /// The final status of a watched job, or none while it is still going.
    static std::optional<std::uint8_t> outcomeOf(const Watched& job);
    void finish(Watched& job, std::uint8_t status);

    const Devices devices_;
    std::map<int, Member> commands_;
    std::atomic<std::chrono::milliseconds> answerWait_{std::chrono::milliseconds(5000)};
    std::vector<Watched> started_;  // run thread only
    Mutex workersMutex_;
    std::vector<std::jthread> workers_ NIMBREL_GUARDED_BY(workersMutex_);
    /// Waits for every per-device thread started so far.
    void joinWorkers();
    /// Waits for a free slot of the local devices' parallel run; false on a stop.
    bool takeSlot(const std::stop_token& stop);
    void giveSlot();

    int parallel_ = 1;
    Mutex slotsMutex_;
    std::condition_variable_any slotFreed_;
    int busySlots_ NIMBREL_GUARDED_BY(slotsMutex_) = 0;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace nimbrel
