#pragma once
// Runs one command over the devices of a job: devices on a local subnet one after another on this
// thread, devices behind a router each on a thread of their own, devices that share an address at
// the end, one at a time. Progress reaches the faces only through the devices' job statuses.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbrel {

class SearchManager;
class ZrnDevice;

class MultiDeviceWorkThread {
public:
    explicit MultiDeviceWorkThread(SearchManager& manager);
    /// Asks the run to stop and waits for it and for every per-device thread it started.
    virtual ~MultiDeviceWorkThread();

    MultiDeviceWorkThread(const MultiDeviceWorkThread&) = delete;
    MultiDeviceWorkThread& operator=(const MultiDeviceWorkThread&) = delete;

    void start();
    void requestTermination() { terminate_ = true; }
    bool finished() const { return finished_; }
    int deviceCount() const { return deviceCount_; }
    void setAnswerWait(int milliseconds) { answerWait_ = milliseconds; }

    /// Runs the job of one device; true on success.
    bool dispatch(ZrnDevice& device, bool wait);

protected:
    /// Jobs without an entry in the command table (the web jobs); nothing here.
    virtual bool runJob(ZrnDevice& device, bool wait);
    /// Waits for the run and every per-device thread; a subclass calls it from its destructor so
    /// nothing runs into its parts while they go.
    void joinAll();

    SearchManager& manager_;

private:
    using Member = int (MultiDeviceWorkThread::*)(ZrnDevice&, bool);

    void run();
    int rebootCommand(ZrnDevice& device, bool wait);
    int unlockCommand(ZrnDevice& device, bool wait);
    int tcpCommand(ZrnDevice& device, bool wait, std::uint32_t (*send)(ZrnDevice&));
    void waitForAnswer(ZrnDevice& device, std::uint32_t sequence);

    std::map<int, Member> commands_;
    std::thread thread_;
    std::mutex workersMutex_;
    std::vector<std::thread> workers_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> deviceCount_{0};
    std::atomic<int> answerWait_{5000};
};

}  // namespace nimbrel
