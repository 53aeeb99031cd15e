#pragma once
// The centre of discovery: the running search's state, the two device registries (MAC text ->
// device record, owned here), the system's adapter and address tables, and the pinning of devices
// on other subnets.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/EventLog.h"
#include "engine/LoginTable.h"
#include "engine/Settings.h"
#include "engine/ZrnDevice.h"
#include "platform/CountedLock.h"
#include "platform/NetworkSystem.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

enum class SearchMode : std::uint8_t { Broadcast = 0, SingleAddress = 1, AddressList = 2 };
enum class PathAction { Add, Remove };

using DeviceRegistry = std::map<std::string, std::unique_ptr<ZrnDevice>>;

class SearchManager {
public:
    SearchManager(Settings settings, std::unique_ptr<NetworkSystem> network);
    virtual ~SearchManager();

    SearchManager(const SearchManager&) = delete;
    SearchManager& operator=(const SearchManager&) = delete;

    /// The process-wide manager of the faces; created on first use with the running system and
    /// default settings unless `install` put one in place first.
    static SearchManager& instance();
    static void install(std::unique_ptr<SearchManager> manager);
    static void destroyInstance();

    const Settings& settings() const { return settings_; }
    /// Takes the search and connection options and the search-on-start flag of `options`; the
    /// logins and keys stay. Called on the user-interface thread while no search runs.
    void setSearchOptions(const Settings& options);
    /// The connection and protocol time-outs for worker threads, which may read them while the
    /// options change (seconds, milliseconds).
    int connectTimeout() const { return connectTimeout_; }
    int protocolTimeout() const { return protocolTimeout_; }
    NetworkSystem& network() { return *network_; }
    EventLog& eventLog() { return eventLog_; }
    LoginTable& loginTable() { return loginTable_; }

    // Login modes of the session: "Device Search only", and whether the device login list asks
    // for the default-login sweep.
    std::atomic<bool> searchOnly{false};
    std::atomic<bool> defaultLoginEnabled{false};
    /// The command port new device records connect to; only tests stand in for devices elsewhere.
    std::atomic<std::uint16_t> deviceCommandPort{kCommandPort};

    /// The widest value seen per list caption (characters), from interface answers.
    void noteColumnWidth(const std::string& caption, std::size_t width);
    std::map<std::string, std::size_t> columnWidths() const;

    /// The devices of the running multi-device job (not owned).
    void setJobDevices(std::vector<ZrnDevice*> devices);
    std::vector<ZrnDevice*> jobDevices() const;
    /// Another registered device has the same address and a different MAC text.
    bool sharesIpWithOtherDevice(const ZrnDevice& device);
    /// Removes, then adds, the direct path of a device before it is contacted.
    void pinDevicePath(const ZrnDevice& device);

    /// Stops the command workers of every registered device.
    void stopAllDeviceThreads();

    // Search state, written by the search command and the sending endpoint.
    std::atomic<SearchMode> searchMode{SearchMode::Broadcast};
    std::atomic<int> cycleLimit{5};
    std::atomic<int> cyclesSent{0};
    std::atomic<int> searchFinished{0};
    void setTargetList(std::vector<std::string> targets);
    std::vector<std::string> targetList() const;

    /// An accepted discovery answer, on an endpoint thread.
    void onDiscoveryAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header);

    /// The registry answers of `mode` go to. Hold the registry lock while using it.
    DeviceRegistry& registryFor(SearchMode mode);
    void lockRegistry() { registryLock_.lock(); }
    void unlockRegistry() { registryLock_.unlock(); }
    CountedLock& registryLock() { return registryLock_; }

    /// Looks a MAC text up in the broadcast registry, never adding an entry.
    ZrnDevice* findDevice(const std::string& macText);
    std::size_t deviceCount(SearchMode mode);
    void clearBroadcastRegistry();
    void clearTargetedRegistry();
    /// Moves targeted records whose MAC text the broadcast registry lacks; drops the rest.
    void mergeTargeted();

    bool refreshAdapters();
    bool refreshAddressTable();
    std::vector<AdapterInfo> adapters() const;
    std::vector<AddressRow> addressTable() const;
    bool isLocalAddress(const std::string& ipText) const;
    bool isOnLocalSubnet(const ZrnDevice& device) const;

    /// Adds or removes the static neighbour entry and host route that reach `device` through the
    /// local address it answered to. 0 on success, -1 when a system call failed.
    int setDevicePath(const ZrnDevice& device, PathAction action);
    /// Removes every neighbour entry and route this manager pinned and has not removed yet; the
    /// destructor calls it, so nothing the program pinned outlives it.
    void unpinAll();

    void lockEndpoints() { endpointLock_.lock(); }
    void unlockEndpoints() { endpointLock_.unlock(); }
    CountedLock& endpointLock() { return endpointLock_; }

private:
    Settings settings_;
    std::atomic<int> connectTimeout_;
    std::atomic<int> protocolTimeout_;
    std::unique_ptr<NetworkSystem> network_;
    EventLog eventLog_;
    LoginTable loginTable_;
    mutable std::mutex jobLock_;
    std::vector<ZrnDevice*> jobDevices_;
    mutable std::mutex widthsMutex_;
    std::map<std::string, std::size_t> columnWidths_;

    mutable std::mutex targetsMutex_;
    std::vector<std::string> targetList_;

    CountedLock registryLock_;
    DeviceRegistry broadcastRegistry_;
    DeviceRegistry targetedRegistry_;

    mutable std::mutex tablesMutex_;
    std::vector<AdapterInfo> adapters_;
    std::vector<AddressRow> addressTable_;

    CountedLock endpointLock_;
    std::mutex pathLock_;
    struct PinnedPath {
        int ifindex;
        std::uint32_t ip;
        bool route;  // the host route; else the neighbour entry
        auto operator<=>(const PinnedPath&) const = default;
    };
    std::set<PinnedPath> pinned_;  // under pathLock_
};

}  // namespace nimbrel
