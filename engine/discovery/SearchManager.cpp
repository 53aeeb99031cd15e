#include "engine/discovery/SearchManager.h"

#include <algorithm>
#include <optional>

#include "engine/device/ConnectionLoop.h"
#include "engine/discovery/TargetedSearch.h"
#include "protocol/Discovery.h"

namespace nimbrel {

namespace {
constexpr std::uint32_t kHostRouteMetric = 276;

void noteAddress(MacClash& clash, const std::string& address) {
    if (std::find(clash.addresses.begin(), clash.addresses.end(), address) != clash.addresses.end()) return;
    if (clash.addresses.size() < SearchManager::kMaxClashAddresses) {
        clash.addresses.push_back(address);
    } else {
        // Counted, not remembered: one forged MAC text from every address of a network would
        // otherwise grow without end.
        ++clash.moreAnswers;
    }
}
}  // namespace

bool isDeviceMacText(std::string_view text) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (i % 3 == 2 ? c != ':' : !hex) return false;
    }
    return true;
}

SearchManager::SearchManager(Settings settings, std::unique_ptr<NetworkSystem> network, Clock& clock)
    : settings_(std::move(settings)),
      connectTimeout_(settings_.connectTimeout),
      protocolTimeout_(settings_.protocolTimeout),
      network_(std::move(network)),
      loginTable_(settings_),
      connectionLoop_(std::make_unique<ConnectionLoop>(clock)) {}

SearchManager::~SearchManager() {
    // Records held only here go now, before anything their workers might still reach through the
    // manager; a face that still holds one lets it go before the manager.
    releaseRecords(takeRegistry(SearchMode::Broadcast));
    releaseRecords(takeRegistry(SearchMode::SingleAddress));
    unpinAll();
}

void SearchManager::releaseRecords(Registry records) {
    // Each record would otherwise wait for the loop on its own to close its connection: a
    // fleet's worth of round trips to the loop's thread. Those held only here are closed there in
    // one go; one a face still holds stays as it is.
    std::vector<ZrnDevice*> going;
    for (const auto& [mac, device] : records) {
        if (device.use_count() == 1) going.push_back(device.get());
    }
    if (!going.empty()) {
        connectionLoop_->runAndWait([&going] {
            for (ZrnDevice* device : going) device->closeOnLoop();
        });
    }
    records.clear();
}

void SearchManager::unpinAll() {
    MutexLock guard(pathLock_);
    for (const PinnedPath& path : pinned_) {
        if (path.route) {
            network_->deleteHostRoute(path.ip, path.ifindex, kHostRouteMetric);
        } else {
            network_->deleteNeighbour(path.ifindex, path.ip);
        }
    }
    pinned_.clear();
}

void SearchManager::setSearchOptions(const Settings& options) {
    settings_.retryCount = options.retryCount;
    settings_.retryInterval = options.retryInterval;
    settings_.connectTimeout = options.connectTimeout;
    settings_.upgradeTimeout = options.upgradeTimeout;
    settings_.protocolTimeout = options.protocolTimeout;
    settings_.multicastRetryCount = options.multicastRetryCount;
    settings_.searchOnStart = options.searchOnStart;
    // Workers read these atomic copies instead of settings_, whose plain fields are written here
    // without a lock.
    connectTimeout_ = options.connectTimeout;
    protocolTimeout_ = options.protocolTimeout;
}

void SearchManager::setTargetList(std::vector<std::string> targets) {
    MutexLock guard(targetsMutex_);
    targetList_ = std::move(targets);
}

std::vector<std::string> SearchManager::targetList() const {
    MutexLock guard(targetsMutex_);
    return targetList_;
}

void SearchManager::onDiscoveryAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header) {
    const std::string key(slotText(payload, answer_slot::kMacText.offset, answer_slot::kMacText.size));
    const std::string address(
        slotText(payload, answer_slot::kIpAddress.offset, answer_slot::kIpAddress.size));
    // The MAC text names the record and the file of a device; the address is what commands reach.
    // An empty address is a device without one yet, which lists as 0.0.0.0.
    if (!isDeviceMacText(key) || (!address.empty() && !parseDottedIpv4(address))) {
        ++malformedAnswers_;
        return;
    }
    DevicePtr created;
    DevicePtr changed;                  // a listed record whose identity the answer changed
    std::optional<std::size_t> fullAt;  // the first refusal; logged once the lock is let go
    {
        MutexLock guard(registryLock_);
        Registry& registry = registryFor(searchMode_.load());
        if (const auto it = registry.find(key); it != registry.end()) {
            // The record keeps taking the latest answer, as always; another device behind the same
            // MAC text is reported, not listed.
            const std::string listed = it->second->currentIp();
            const std::string answered = address.empty() ? "0.0.0.0" : address;
            if (listed != answered) {
                MacClash& clash = clashes_[key];
                if (clash.macText.empty()) {
                    // Later, what is listed is what answered last, and noted already.
                    clash.macText = key;
                    noteAddress(clash, listed);
                }
                noteAddress(clash, answered);
            }
            if (it->second->fillFromAnswer(payload, header)) changed = it->second;
        } else if (registry.size() >= static_cast<std::size_t>(std::max(1, settings_.maxDevices))) {
            // Anyone who can reach the discovery port could invent MAC addresses without end: the
            // records found so far stay, and the rest are counted.
            if (refusedAnswers_++ == 0) fullAt = registry.size();
        } else {
            created = std::make_shared<ZrnDevice>(settings_, this);
            created->setHardwareAddresses(header.senderMac, header.receiverMac);
            created->fillFromAnswer(payload, header);
            registry.emplace(key, created);
            noteChange(searchMode_.load(), key, created, std::nullopt);
        }
    }
    if (changed) {
        // Its followers see the new identity; a repeated answer that changes nothing wakes none.
        deviceChanges_.notify(changed.get());
        return;
    }
    if (fullAt) {
        eventLog_.writeLogRecord(composeLogRecord(
            "112", "Device list full at " + std::to_string(*fullAt) + " devices; further answers dropped"));
    }
    if (!created) return;
    loginTable_.assignDeviceCredentials(*created, false);
    // Whoever waits for particular devices to turn up looks again.
    deviceChanges_.notify(created.get());
}

void SearchManager::noteColumnWidth(const std::string& caption, std::size_t width) {
    MutexLock guard(widthsMutex_);
    auto& widest = columnWidths_[caption];
    widest = std::max(widest, width);
}

std::map<std::string, std::size_t> SearchManager::columnWidths() const {
    MutexLock guard(widthsMutex_);
    return columnWidths_;
}

bool SearchManager::sharesIpWithOtherDevice(const ZrnDevice& device) const {
    // A job asks this for each of its devices: the registry is read in place, each record's
    // address only, rather than a copy of every record's identity per question.
    const std::string ip = device.currentIp();
    const std::string mac = device.macText();
    MutexLock guard(registryLock_);
    for (const auto& [key, other] : broadcastRegistry_) {
        if (other.get() == &device || other->currentIp() != ip) continue;
        if (other->macText() != mac) return true;
    }
    return false;
}

void SearchManager::pinDevicePath(const ZrnDevice& device) {
    changeDevicePath(device, {PathAction::Remove, PathAction::Add});
}

void SearchManager::stopAllDeviceThreads() {
    for (SearchMode mode : {SearchMode::Broadcast, SearchMode::SingleAddress}) {
        // The loop runs over a copied list, so the registry lock is free while each device stops.
        for (const DevicePtr& device : devices(mode)) device->stopDeviceThread();
    }
}

// Two registries serve three modes: AddressList shares the targeted registry with SingleAddress.
SearchManager::Registry& SearchManager::registryFor(SearchMode mode) {
    return mode == SearchMode::Broadcast ? broadcastRegistry_ : targetedRegistry_;
}

const SearchManager::Registry& SearchManager::registryFor(SearchMode mode) const {
    return mode == SearchMode::Broadcast ? broadcastRegistry_ : targetedRegistry_;
}

Devices SearchManager::devices(SearchMode registry) const {
    Devices out;
    MutexLock guard(registryLock_);
    const Registry& records = registryFor(registry);
    out.reserve(records.size());
    for (const auto& [mac, device] : records) out.push_back(device);
    return out;
}

DevicePtr SearchManager::findDevice(const std::string& macText, SearchMode registry) const {
    MutexLock guard(registryLock_);
    const Registry& records = registryFor(registry);
    const auto it = records.find(macText);
    return it == records.end() ? nullptr : it->second;
}

std::size_t SearchManager::deviceCount(SearchMode mode) const {
    MutexLock guard(registryLock_);
    return registryFor(mode).size();
}

std::vector<MacClash> SearchManager::macClashes() const {
    MutexLock guard(registryLock_);
    std::vector<MacClash> out;
    out.reserve(clashes_.size());
    for (const auto& [mac, clash] : clashes_) out.push_back(clash);
    return out;
}

SearchManager::Registry SearchManager::takeRegistry(SearchMode mode) {
    Registry taken;
    bool journal;
    {
        MutexLock guard(registryLock_);
        if (mode == SearchMode::Broadcast) {
            refusedAnswers_ = 0;
            malformedAnswers_ = 0;
            clashes_.clear();
        }
        taken = std::exchange(registryFor(mode), {});
        for (const auto& [mac, device] : taken) noteChange(mode, mac, device, DeviceGoneReason::Cleared);
        journal = journalOn_ && !taken.empty();
    }
    if (journal) deviceChanges_.notify();
    return taken;
}

void SearchManager::clearBroadcastRegistry() {
    releaseRecords(takeRegistry(SearchMode::Broadcast));
}

void SearchManager::clearTargetedRegistry() {
    releaseRecords(takeRegistry(SearchMode::SingleAddress));
}

void SearchManager::mergeTargeted() {
    Registry leftOver;
    bool journal;
    {
        MutexLock guard(registryLock_);
        journal = journalOn_ && !targetedRegistry_.empty();
        // A record already listed stays; the targeted duplicate goes, outside the lock.
        for (auto& [mac, device] : targetedRegistry_) {
            if (broadcastRegistry_.try_emplace(mac, device).second) {
                noteChange(SearchMode::SingleAddress, mac, device, DeviceGoneReason::MovedToList);
                noteChange(SearchMode::Broadcast, mac, device, std::nullopt);
            } else {
                noteChange(SearchMode::SingleAddress, mac, device, DeviceGoneReason::AlreadyListed);
                leftOver.emplace(mac, std::move(device));
            }
        }
        targetedRegistry_.clear();
    }
    if (journal) deviceChanges_.notify();
}

void SearchManager::dropTargetedAlreadyListed() {
    Registry dropped;
    bool journal;
    {
        MutexLock guard(registryLock_);
        for (auto it = targetedRegistry_.begin(); it != targetedRegistry_.end();) {
            if (broadcastRegistry_.contains(it->first)) {
                noteChange(SearchMode::SingleAddress, it->first, it->second, DeviceGoneReason::AlreadyListed);
                dropped.insert(targetedRegistry_.extract(it++));
            } else {
                ++it;
            }
        }
        journal = journalOn_ && !dropped.empty();
    }
    if (journal) deviceChanges_.notify();
}

void SearchManager::noteChange(SearchMode registry, const std::string& mac, const DevicePtr& record,
                               std::optional<DeviceGoneReason> gone) {
    if (!journalOn_) return;
    journal_.push_back(
        RegistryChange{registry == SearchMode::Broadcast ? SearchMode::Broadcast : SearchMode::SingleAddress,
                       mac, record.get(), gone});
}

void SearchManager::beginSearch(SearchMode mode, int cycleLimit) {
    cycleLimit_ = cycleLimit;
    cyclesSent_ = 0;
    searchFinished_ = false;
    searchMode_ = mode;
}

void SearchManager::journalRegistryChanges(bool on) {
    MutexLock guard(registryLock_);
    journalOn_ = on;
    if (!on) journal_.clear();
}

std::vector<RegistryChange> SearchManager::takeRegistryChanges() {
    MutexLock guard(registryLock_);
    return std::exchange(journal_, {});
}

// The system is queried before the lock is taken, so readers don't wait for it. A failed or empty
// answer leaves the list empty rather than keeping old adapters.
bool SearchManager::refreshAdapters() {
    auto list = network_->adapters();
    MutexLock guard(tablesMutex_);
    adapters_.clear();
    if (!list || list->empty()) return false;
    adapters_ = std::move(*list);
    return true;
}

// Follows the same rule as refreshAdapters. While the table is empty, setDevicePath finds no row
// to work on.
bool SearchManager::refreshAddressTable() {
    auto table = network_->addressTable();
    MutexLock guard(tablesMutex_);
    addressTable_.clear();
    if (!table || table->empty()) return false;
    addressTable_ = std::move(*table);
    return true;
}

std::vector<AdapterInfo> SearchManager::adapters() const {
    MutexLock guard(tablesMutex_);
    return adapters_;
}

std::vector<AddressRow> SearchManager::addressTable() const {
    MutexLock guard(tablesMutex_);
    return addressTable_;
}

// Compares text, so the address must be written just as ipv4ToText writes it.
bool SearchManager::isLocalAddress(const std::string& ipText) const {
    MutexLock guard(tablesMutex_);
    return std::any_of(adapters_.begin(), adapters_.end(), [&](const AdapterInfo& a) {
        return std::any_of(a.addresses.begin(), a.addresses.end(),
                           [&](const Ipv4Entry& e) { return ipv4ToText(e.address) == ipText; });
    });
}

// Uses the mask the device reported and the last loaded address table; an address or mask that
// does not parse counts as not local.
bool SearchManager::isOnLocalSubnet(const ZrnDevice& device) const {
    const DeviceIdentity id = device.identity();
    const auto ip = parseDottedIpv4(id.ipAddress);
    const auto mask = parseDottedIpv4(id.subnetMask);
    if (!ip || !mask) return false;
    MutexLock guard(tablesMutex_);
    return onLocalNetwork(*ip, addressTable_, *mask);
}

int SearchManager::setDevicePath(const ZrnDevice& device, PathAction action) {
    return changeDevicePath(device, {action});
}

int SearchManager::changeDevicePath(const ZrnDevice& device, std::initializer_list<PathAction> actions) {
    const DeviceIdentity id = device.identity();
    const auto deviceIp = parseDottedIpv4(id.ipAddress);
    const auto hostIp = parseDottedIpv4(id.hostIp);
    if (!deviceIp || !hostIp) return -1;
    const bool withRoute = searchMode_.load() == SearchMode::Broadcast;

    const std::vector<AddressRow> rows = addressTable();
    using Kind = PathChange::Kind;
    std::vector<PathChange> changes;
    for (const PathAction action : actions) {
        for (const AddressRow& row : rows) {
            if (row.address != *hostIp) continue;
            if (action == PathAction::Add) {
                changes.push_back({Kind::AddNeighbour, row.index, *deviceIp, id.deviceMac});
                if (withRoute)
                    changes.push_back(
                        {Kind::ReplaceRoute, row.index, *deviceIp, {}, row.address, kHostRouteMetric});
            } else {
                changes.push_back({Kind::DeleteNeighbour, row.index, *deviceIp});
                if (withRoute)
                    changes.push_back({Kind::DeleteRoute, row.index, *deviceIp, {}, 0, kHostRouteMetric});
            }
        }
    }

    MutexLock guard(pathLock_);
    const std::vector<int> results = network_->applyPathChanges(changes);
    int result = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const PathChange& change = changes[i];
        const bool done = i < results.size() && results[i] == 0;
        if (!done) result = -1;
        const PinnedPath path{change.ifindex, change.ip,
                              change.kind == Kind::ReplaceRoute || change.kind == Kind::DeleteRoute};
        if (change.kind == Kind::AddNeighbour || change.kind == Kind::ReplaceRoute) {
            if (done) pinned_.insert(path);
        } else {
            pinned_.erase(path);
        }
    }
    return result;
}

void SearchManager::moveDeviceAddress(ZrnDevice& device, const std::string& ip) {
    const auto old = parseDottedIpv4(device.currentIp());
    bool pinned = false;
    if (old) {
        MutexLock guard(pathLock_);
        pinned = std::any_of(pinned_.begin(), pinned_.end(),
                             [&](const PinnedPath& path) { return path.ip == *old; });
    }
    if (pinned) setDevicePath(device, PathAction::Remove);
    device.takeConfirmedAddress(ip);
    if (pinned) setDevicePath(device, PathAction::Add);
}

}  // namespace nimbrel
