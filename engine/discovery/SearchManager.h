#pragma once
// The centre of discovery: the running search's state, the two device registries (MAC text ->
// shared device record), the system's adapter and address tables, and the pinning of devices on
// other subnets. Each face owns one and passes it to what needs it. To the records it holds it is
// their DeviceHost: all they see of it.
//
// The registries hand out shares of their records, never their lock: a record taken out of a
// registry lives on while anyone still works on it, and is destroyed (closing its connection) by
// whoever lets go of it last, never under the registry lock.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EventLog.h"
#include "engine/device/DeviceHost.h"
#include "engine/device/DevicePtr.h"
#include "engine/device/LoginTable.h"
#include "engine/device/ZrnDevice.h"
#include "engine/settings/Settings.h"
#include "platform/ChangeSignal.h"
#include "platform/Clock.h"
#include "platform/NetworkSystem.h"
#include "platform/ThreadAnnotations.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

enum class SearchMode : std::uint8_t { Broadcast = 0, SingleAddress = 1, AddressList = 2 };

/// One MAC text that answered from more than one IP address within a search: the list holds one
/// record for it, so the devices behind it are not all listed.
struct MacClash {
    std::string macText;
    std::vector<std::string> addresses;  // in the order they answered, the first few only
    std::uint64_t moreAnswers = 0;       // answers from addresses beyond those, counted only
};

/// Why a record left its registry.
enum class DeviceGoneReason : std::uint8_t {
    Cleared,        // the registry was emptied: a new search, or the program closing
    MovedToList,    // a targeted search's record joined the broadcast list
    AlreadyListed,  // a targeted search's record the broadcast list holds already
};

/// A record that entered or left a registry.
struct RegistryChange {
    SearchMode registry = SearchMode::Broadcast;  // SingleAddress: the targeted searches' registry
    std::string macText;
    const ZrnDevice* record = nullptr;     // names the record; never read through once it has left
    std::optional<DeviceGoneReason> gone;  // none: it entered
};

/// Six colon-separated hex pairs, as a device's identity must be: "00:1A:2B:00:00:01".
bool isDeviceMacText(std::string_view text);

class ConnectionLoop;

class SearchManager : public DeviceHost {
  public:
    /// The connection loop's timers (connects, pauses, answer time-outs, search cycles) read
    /// `clock`, which outlives the manager.
    SearchManager(Settings settings, std::unique_ptr<NetworkSystem> network,
                  Clock& clock = Clock::monotonic());
    virtual ~SearchManager();

    SearchManager(const SearchManager&) = delete;
    SearchManager& operator=(const SearchManager&) = delete;

    const Settings& settings() const { return settings_; }
    /// Takes the search and connection options and the search-on-start flag of `options`; the
    /// logins and keys stay. Called on the user-interface thread while no search runs.
    void setSearchOptions(const Settings& options);
    /// The connection and protocol time-outs for worker threads, which may read them while the
    /// options change (seconds, milliseconds).
    int connectTimeout() const override { return connectTimeout_; }
    int protocolTimeout() const override { return protocolTimeout_; }
    NetworkSystem& network() { return *network_; }
    EventLog& eventLog() override { return eventLog_; }
    LoginTable& loginTable() override { return loginTable_; }
    /// Notified by every record of this manager when a result, a login or a connection changes.
    ChangeSignal& deviceChanges() override { return deviceChanges_; }
    /// The loop every command connection of this manager's records runs on.
    ConnectionLoop& connectionLoop() override { return *connectionLoop_; }

    /// The widest value seen per list caption (characters), from interface answers.
    void noteColumnWidth(const std::string& caption, std::size_t width) override;
    std::map<std::string, std::size_t> columnWidths() const;

    /// Another registered device has the same address and a different MAC text.
    bool sharesIpWithOtherDevice(const ZrnDevice& device) const;
    /// Removes, then adds, the direct path of a device before it is contacted.
    void pinDevicePath(const ZrnDevice& device) override;

    /// Cancels the command connection attempts of every registered device.
    void stopAllDeviceThreads();

    // The running search's state: the search starts it and the sending endpoint moves it on;
    // everyone else reads it (a face through the search job's events).
    SearchMode searchMode() const { return searchMode_; }
    /// The registry answers go to from now on.
    void setSearchMode(SearchMode mode) { searchMode_ = mode; }
    /// A search of `mode` starts: its requests are the first one and `cycleLimit` repeats.
    void beginSearch(SearchMode mode, int cycleLimit);
    int cycleLimit() const { return cycleLimit_; }
    /// The discovery requests sent since the search began.
    int cyclesSent() const { return cyclesSent_; }
    void noteCycleSent() { ++cyclesSent_; }
    /// The last request has gone out and its wait for answers is over.
    bool searchFinished() const { return searchFinished_; }
    void setSearchFinished(bool finished) { searchFinished_ = finished; }
    void setTargetList(std::vector<std::string> targets);
    std::vector<std::string> targetList() const;

    /// An accepted discovery answer, on the connection loop's thread: kept short, as the loop also
    /// works the command connections.
    void onDiscoveryAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header);
    /// Answers from devices not taken because the registry was full, since the last clear.
    std::uint64_t refusedAnswers() const { return refusedAnswers_; }
    /// Answers dropped since the last clear because their MAC text is not a MAC address or their
    /// address text is neither empty nor a dotted IPv4 address.
    std::uint64_t malformedAnswers() const { return malformedAnswers_; }
    /// The MAC texts that answered from more than one IP address since the last clear, in MAC
    /// text order.
    std::vector<MacClash> macClashes() const;
    /// Addresses kept per clashing MAC text; the rest are counted.
    static constexpr std::size_t kMaxClashAddresses = 8;

    /// The records of one registry in registry order (ascending MAC text).
    Devices devices(SearchMode registry = SearchMode::Broadcast) const;
    /// Looks a MAC text up in a registry, never adding an entry.
    DevicePtr findDevice(const std::string& macText, SearchMode registry = SearchMode::Broadcast) const;
    std::size_t deviceCount(SearchMode registry) const;
    void clearBroadcastRegistry();
    void clearTargetedRegistry();
    /// Moves targeted records whose MAC text the broadcast registry lacks; drops the rest.
    void mergeTargeted();
    /// Drops the targeted records whose MAC text the broadcast registry already lists.
    void dropTargetedAlreadyListed();

    /// From `on`, every record that enters or leaves a registry is kept, in order, for the one
    /// follower of the registries (the session's device watch), which takes them; a removal
    /// notifies deviceChanges(). Off drops what was kept.
    void journalRegistryChanges(bool on);
    std::vector<RegistryChange> takeRegistryChanges();

    bool refreshAdapters();
    bool refreshAddressTable();
    std::vector<AdapterInfo> adapters() const;
    std::vector<AddressRow> addressTable() const;
    bool isLocalAddress(const std::string& ipText) const;
    bool isOnLocalSubnet(const ZrnDevice& device) const;

    /// Adds or removes the static neighbour entry and host route that reach `device` through the
    /// local address it answered to. 0 on success, -1 when a system call failed.
    int setDevicePath(const ZrnDevice& device, PathAction action) override;
    /// The device confirmed a new address: its record takes it, and a path pinned for the old
    /// address is pinned for the new one instead.
    void moveDeviceAddress(ZrnDevice& device, const std::string& ip);
    /// Removes every neighbour entry and route this manager pinned and has not removed yet; the
    /// destructor calls it, so nothing the program pinned outlives it.
    void unpinAll();

  private:
    using Registry = std::map<std::string, DevicePtr>;
    Registry& registryFor(SearchMode mode) NIMBREL_REQUIRES(registryLock_);
    const Registry& registryFor(SearchMode mode) const NIMBREL_REQUIRES(registryLock_);
    /// Empties a registry under the lock and hands its records back, to be let go outside it.
    Registry takeRegistry(SearchMode mode);
    void noteChange(SearchMode registry, const std::string& mac, const DevicePtr& record,
                    std::optional<DeviceGoneReason> gone) NIMBREL_REQUIRES(registryLock_);
    /// Lets records taken out of a registry go, outside its lock.
    void releaseRecords(Registry records);
    /// The path changes of each action in turn, made in one call to the system.
    int changeDevicePath(const ZrnDevice& device, std::initializer_list<PathAction> actions);

    Settings settings_;
    std::atomic<SearchMode> searchMode_{SearchMode::Broadcast};
    std::atomic<int> cycleLimit_{5};
    std::atomic<int> cyclesSent_{0};
    std::atomic<bool> searchFinished_{false};
    std::atomic<int> connectTimeout_;
    std::atomic<int> protocolTimeout_;
    std::unique_ptr<NetworkSystem> network_;
    EventLog eventLog_;
    LoginTable loginTable_;
    ChangeSignal deviceChanges_;
    // After what its connections use, before the records: it stops once they have closed.
    std::unique_ptr<ConnectionLoop> connectionLoop_;
    mutable Mutex widthsMutex_;
    std::map<std::string, std::size_t> columnWidths_ NIMBREL_GUARDED_BY(widthsMutex_);

    mutable Mutex targetsMutex_;
    std::vector<std::string> targetList_ NIMBREL_GUARDED_BY(targetsMutex_);

    mutable Mutex registryLock_;
    Registry broadcastRegistry_ NIMBREL_GUARDED_BY(registryLock_);
    Registry targetedRegistry_ NIMBREL_GUARDED_BY(registryLock_);
    std::atomic<std::uint64_t> refusedAnswers_{0};
    std::atomic<std::uint64_t> malformedAnswers_{0};
    // Only a registered MAC text can clash, so this holds no more entries than the registries.
    std::map<std::string, MacClash> clashes_ NIMBREL_GUARDED_BY(registryLock_);
    bool journalOn_ NIMBREL_GUARDED_BY(registryLock_) = false;
    std::vector<RegistryChange> journal_ NIMBREL_GUARDED_BY(registryLock_);

    mutable Mutex tablesMutex_;
    std::vector<AdapterInfo> adapters_ NIMBREL_GUARDED_BY(tablesMutex_);
    std::vector<AddressRow> addressTable_ NIMBREL_GUARDED_BY(tablesMutex_);

    Mutex pathLock_;
    struct PinnedPath {
        int ifindex;
        std::uint32_t ip;
        bool route;  // the host route; else the neighbour entry
        auto operator<=>(const PinnedPath&) const = default;
    };
    std::set<PinnedPath> pinned_ NIMBREL_GUARDED_BY(pathLock_);
};

}  // namespace nimbrel
