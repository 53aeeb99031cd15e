/*
 * Keeps the device records that discovery answers create, and steers traffic to single devices
 * through neighbour entries and host routes. An answer is filed under its MAC text in the
 * broadcast or the targeted registry, depending on the search mode at that moment; mergeTargeted
 * can join the two later. setDevicePath finds the local interface in the address table, so
 * refreshAddressTable must have filled it first. Registries, tables, paths and lists have separate
 * locks, and the list and table getters return copies.
 */
#include "engine/SearchManager.h"

#include <algorithm>

#include "protocol/Discovery.h"

namespace nimbrel {

namespace {

// Adding and deleting a route must pass the same metric, so that the deletion names the very route
// that was added.
constexpr std::uint32_t kHostRouteMetric = 276;

// A static inside the function is built on first use, whatever the order of other static objects.
// Hold instanceMutex while touching the slot.
std::unique_ptr<SearchManager>& instanceSlot() {
    static std::unique_ptr<SearchManager> slot;
    return slot;
}

std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// settings_ is declared first and so initialised first; the members after it read settings_
// because the parameter has already been moved from.
SearchManager::SearchManager(Settings settings, std::unique_ptr<NetworkSystem> network)
    : settings_(std::move(settings)),
      connectTimeout_(settings_.connectTimeout),
      protocolTimeout_(settings_.protocolTimeout),
      network_(std::move(network)),
      loginTable_(settings_) {}

SearchManager::~SearchManager() {
    // Records go before anything their workers might still reach through the manager.
    {
        std::lock_guard guard(registryLock_);
        broadcastRegistry_.clear();
        targetedRegistry_.clear();
    }
    // Runs after the records are gone and while network_ still exists, so a path pinned during
    // their destruction is removed too.
    unpinAll();
}

void SearchManager::unpinAll() {
    std::lock_guard guard(pathLock_);
    for (const PinnedPath& path : pinned_) {
        if (path.route) {
            network_->deleteHostRoute(path.ip, path.ifindex, kHostRouteMetric);
        } else {
            network_->deleteNeighbour(path.ifindex, path.ip);
        }
    }
    pinned_.clear();
}

// The reference is good only until install or destroyInstance replaces the manager; a call after
// destroyInstance builds a new default one.
SearchManager& SearchManager::instance() {
    std::lock_guard guard(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_unique<SearchManager>(Settings{}, std::make_unique<LinuxNetworkSystem>());
    return *slot;
}

void SearchManager::install(std::unique_ptr<SearchManager> manager) {
    std::lock_guard guard(instanceMutex());
    instanceSlot() = std::move(manager);
}

void SearchManager::destroyInstance() {
    // Declared outside the locked block so that the manager's destructor runs after the mutex is
    // released.
    std::unique_ptr<SearchManager> old;
    {
        std::lock_guard guard(instanceMutex());
        old = std::move(instanceSlot());
    }
}

// Copies field by field, since assigning the whole object would replace the logins and keys as
// well. The two time-outs go to their atomics too, because workers read those and not settings_.
void SearchManager::setSearchOptions(const Settings& options) {
    settings_.retryCount = options.retryCount;
    settings_.retryInterval = options.retryInterval;
    settings_.connectTimeout = options.connectTimeout;
    settings_.upgradeTimeout = options.upgradeTimeout;
    settings_.protocolTimeout = options.protocolTimeout;
    settings_.multicastRetryCount = options.multicastRetryCount;
    settings_.searchOnStart = options.searchOnStart;
    connectTimeout_ = options.connectTimeout;
    protocolTimeout_ = options.protocolTimeout;
}

void SearchManager::setTargetList(std::vector<std::string> targets) {
    std::lock_guard guard(targetsMutex_);
    targetList_ = std::move(targets);
}

std::vector<std::string> SearchManager::targetList() const {
    std::lock_guard guard(targetsMutex_);
    return targetList_;
}

void SearchManager::onDiscoveryAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header) {
    const std::string key(slotText(payload, answer_slot::kMacText.offset, answer_slot::kMacText.size));
    std::lock_guard guard(registryLock_);
    DeviceRegistry& registry = registryFor(searchMode.load());
    auto& slot = registry[key];
    // operator[] leaves an empty pointer for a new key. A later answer with the same MAC text
    // finds the record and refreshes it instead of adding a second one.
    const bool created = !slot;
    if (created) {
        slot = std::make_unique<ZrnDevice>(settings_, this);
        slot->deviceMac = header.senderMac;
        slot->hostMac = header.receiverMac;
    }
    slot->fillFromAnswer(payload, header);
    // Follows fillFromAnswer so that the login table sees a filled record, and runs only on
    // creation so that later answers do not reassign the credentials.
    if (created) loginTable_.assignDeviceCredentials(*slot, false);
}

void SearchManager::noteColumnWidth(const std::string& caption, std::size_t width) {
    std::lock_guard guard(widthsMutex_);
    auto& widest = columnWidths_[caption];
    // A new caption starts at 0, so widths of 12 and then 9 leave 12.
    widest = std::max(widest, width);
}

std::map<std::string, std::size_t> SearchManager::columnWidths() const {
    std::lock_guard guard(widthsMutex_);
    return columnWidths_;
}

void SearchManager::setJobDevices(std::vector<ZrnDevice*> devices) {
    std::lock_guard guard(jobLock_);
    jobDevices_ = std::move(devices);
}

std::vector<ZrnDevice*> SearchManager::jobDevices() const {
    std::lock_guard guard(jobLock_);
    return jobDevices_;
}

// Looks only in the broadcast registry. The address is compared as text, and a record with the
// device's own MAC text does not count as another device.
bool SearchManager::sharesIpWithOtherDevice(const ZrnDevice& device) {
    const std::string ip = device.currentIp();
    std::lock_guard guard(registryLock_);
    for (const auto& [mac, other] : broadcastRegistry_) {
        if (other.get() != &device && mac != device.macText && other->currentIp() == ip) return true;
    }
    return false;
}

// Both results are ignored: a removal that fails does not keep the new path from being added.
void SearchManager::pinDevicePath(const ZrnDevice& device) {
    setDevicePath(device, PathAction::Remove);
    setDevicePath(device, PathAction::Add);
}

void SearchManager::stopAllDeviceThreads() {
    std::lock_guard guard(registryLock_);
    for (auto* registry : {&broadcastRegistry_, &targetedRegistry_}) {
        for (auto& [mac, device] : *registry) device->stopDeviceThread();
    }
}

// Single-address and address-list searches share the targeted registry.
DeviceRegistry& SearchManager::registryFor(SearchMode mode) {
    return mode == SearchMode::Broadcast ? broadcastRegistry_ : targetedRegistry_;
}

// The pointer is used after the lock is released, so it holds only until the broadcast registry is
// cleared.
ZrnDevice* SearchManager::findDevice(const std::string& macText) {
    std::lock_guard guard(registryLock_);
    const auto it = broadcastRegistry_.find(macText);
    return it == broadcastRegistry_.end() ? nullptr : it->second.get();
}

std::size_t SearchManager::deviceCount(SearchMode mode) {
    std::lock_guard guard(registryLock_);
    return registryFor(mode).size();
}

void SearchManager::clearBroadcastRegistry() {
    std::lock_guard guard(registryLock_);
    broadcastRegistry_.clear();
}

void SearchManager::clearTargetedRegistry() {
    std::lock_guard guard(registryLock_);
    targetedRegistry_.clear();
}

void SearchManager::mergeTargeted() {
    std::lock_guard guard(registryLock_);
    // A record already listed stays; the targeted duplicate is destroyed rather than leaked.
    for (auto& [mac, device] : targetedRegistry_) broadcastRegistry_.try_emplace(mac, std::move(device));
    // try_emplace does not move from its argument when the key exists. With A listed and A and B
    // targeted, B moves over, and this clear destroys the second A along with B's emptied slot.
    targetedRegistry_.clear();
}

// The system is asked before the lock is taken, so readers do not wait for it. On failure the old
// list is dropped, not kept.
bool SearchManager::refreshAdapters() {
    auto list = network_->adapters();
    std::lock_guard guard(tablesMutex_);
    adapters_.clear();
    if (!list || list->empty()) return false;
    adapters_ = std::move(*list);
    return true;
}

bool SearchManager::refreshAddressTable() {
    auto table = network_->addressTable();
    std::lock_guard guard(tablesMutex_);
    addressTable_.clear();
    if (!table || table->empty()) return false;
    addressTable_ = std::move(*table);
    return true;
}

std::vector<AdapterInfo> SearchManager::adapters() const {
    std::lock_guard guard(tablesMutex_);
    return adapters_;
}

std::vector<AddressRow> SearchManager::addressTable() const {
    std::lock_guard guard(tablesMutex_);
    return addressTable_;
}

bool SearchManager::isLocalAddress(const std::string& ipText) const {
    std::lock_guard guard(tablesMutex_);
    return std::any_of(adapters_.begin(), adapters_.end(), [&](const AdapterInfo& a) {
        return std::any_of(a.addresses.begin(), a.addresses.end(),
                           [&](const Ipv4Entry& e) { return ipv4ToText(e.address) == ipText; });
    });
}

bool SearchManager::isOnLocalSubnet(const ZrnDevice& device) const {
    const auto ip = parseDottedIpv4(device.ipAddress);
    const auto mask = parseDottedIpv4(device.subnetMask);
    if (!ip || !mask) return false;
    std::lock_guard guard(tablesMutex_);
    return std::any_of(addressTable_.begin(), addressTable_.end(), [&](const AddressRow& row) {
        return (row.address & row.mask) == (*ip & *mask);
    });
}

// Works on each address row equal to the host address the device answered to. Unparsable addresses
// give -1, whereas no matching row gives 0 with nothing changed. The mode is read once, so one
// call treats the route the same way throughout.
int SearchManager::setDevicePath(const ZrnDevice& device, PathAction action) {
    const auto deviceIp = parseDottedIpv4(device.currentIp());
    const auto hostIp = parseDottedIpv4(device.currentHostIp());
    if (!deviceIp || !hostIp) return -1;
    const bool withRoute = searchMode.load() == SearchMode::Broadcast;

    std::lock_guard guard(pathLock_);
    int result = 0;
    for (const AddressRow& row : addressTable()) {
        if (row.address != *hostIp) continue;
        const PinnedPath neighbour{row.index, *deviceIp, false};
        const PinnedPath route{row.index, *deviceIp, true};
        if (action == PathAction::Add) {
            if (network_->addNeighbour(row.index, *deviceIp, device.deviceMac) == 0) {
                // Recorded only after the system call succeeded, so unpinAll removes just what was
                // really added; the set keeps a repeated add as one entry.
                pinned_.insert(neighbour);
            } else {
                result = -1;
            }
            if (withRoute) {
                if (network_->replaceHostRoute(*deviceIp, row.address, row.index, kHostRouteMetric) == 0) {
                    pinned_.insert(route);
                } else {
                    result = -1;
                }
            }
        } else {
            if (network_->deleteNeighbour(row.index, *deviceIp) != 0) result = -1;
            if (withRoute && network_->deleteHostRoute(*deviceIp, row.index, kHostRouteMetric) != 0) result = -1;
            pinned_.erase(neighbour);
            // Outside a broadcast search the route stays recorded, and unpinAll can still remove
            // it.
            if (withRoute) pinned_.erase(route);
        }
    }
    return result;
}

}  // namespace nimbrel
