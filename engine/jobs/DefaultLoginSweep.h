#pragma once
// The default-login sweep after a search: logs in to every device of one registry in parallel
// (devices that share an address one after another), shows each device's login status, and
// closes when all are done, when nothing is pending, or when the connection time-out has passed
// in one-second ticks. The session's SweepJob calls tick() from a loop timer and update() when a
// device reports a change, for both faces.

#include <memory>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

/// Starts the sweep's workers: the command worker of one device, and the worker that brings up
/// the devices sharing an address one after another. Tests stand in to drive the status rule with
/// device fields they set themselves.
class SweepWorkers {
  public:
    virtual ~SweepWorkers() = default;
    virtual void startDevice(ZrnDevice& device) = 0;
    virtual void startSameAddress(Devices devices) = 0;
    /// Ends the shared-address worker; the connection of the device under way is still closed.
    virtual void stopSameAddress() = 0;
};

class DefaultLoginSweep {
  public:
    enum class CloseReason {
        None,            // still running
        EmptyRegistry,   // nothing to log in to
        AllDone,         // every device logged in or failed and has its information
        TimeUp,          // the connection time-out passed with devices still pending
        NothingPending,  // no device left pending, though not all are done
        Stopped,         // the user stopped it
    };

    struct Row {
        int number = 0;  // from 1, in registry order
        std::string modelName;
        std::string ipAddress;
        std::string macText;
        std::string status;  // "Login init", "Login success", "Login fail", "Getting info"
        bool pending = false;
    };

    /// Works on the registry of the manager's current search mode, with the connection time-out
    /// of the settings as its tick limit. Without `workers` it starts a connection attempt per
    /// device and a SameIPThread.
    explicit DefaultLoginSweep(SearchManager& manager, std::unique_ptr<SweepWorkers> workers = nullptr);
    /// Closes the sweep if it still runs.
    ~DefaultLoginSweep();

    DefaultLoginSweep(const DefaultLoginSweep&) = delete;
    DefaultLoginSweep& operator=(const DefaultLoginSweep&) = delete;

    /// The targeted searches sweep their own registry.
    void setRegistryMode(SearchMode mode) { registryMode_ = mode; }
    SearchMode registryMode() const { return registryMode_; }

    /// Prepares every device (credentials, a worker per device, one worker for the devices that
    /// share an address) and fills the list once; closes at once when the registry is empty.
    void start();
    /// One timer tick. True while the sweep goes on.
    bool tick();
    /// What the devices reported since: the rows again, then the close once every device is done,
    /// without waiting for the next tick. Counts no tick. True while the sweep goes on.
    bool update();
    /// Applies the status rule to every device; returns the number still pending.
    int fillList();

    /// The Stop button: asks message 4182 and closes on Yes. True when it closed.
    bool stop(Prompter& prompter);
    /// Stop without asking (an interrupt on the command line).
    void stopNow();
    /// Asks every open connection of the registry to stop and ends the shared-address worker.
    /// Devices keep the login state they reached.
    void close();

    bool running() const { return started_ && reason_ == CloseReason::None; }
    CloseReason closeReason() const { return reason_; }
    const std::vector<Row>& rows() const { return rows_; }
    bool stopEnabled() const { return stopEnabled_; }
    int tickCount() const { return tickCount_; }
    int tickLimit() const { return tickLimit_; }
    /// The number of the progress label and its text "Progress: N%".
    int progressPercent() const { return percent_; }
    std::string progressText() const;
    int progressBarPosition() const { return barPosition_; }
    int progressBarStep() const { return barStep_; }
    /// The devices handed to the shared-address worker, in registry order.
    const Devices& sameAddressDevices() const { return sameAddress_; }

  private:
    /// Every device logged in or failed, with its information.
    bool allDone() const;
    void closeWith(CloseReason reason, const char* logText);

    SearchManager& manager_;
    SearchMode registryMode_;
    int tickLimit_;
    int tickCount_ = 0;
    int percent_ = 0;
    int barPosition_ = 5;
    int barStep_ = 0;
    bool started_ = false;
    bool stopEnabled_ = false;
    bool closed_ = false;
    CloseReason reason_ = CloseReason::None;
    std::vector<Row> rows_;
    Devices sameAddress_;
    std::unique_ptr<SweepWorkers> workers_;
};

}  // namespace nimbrel
