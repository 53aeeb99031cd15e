/*
 * Turns registry changes and change signals into DeviceGone and DeviceChanged events. `known_`
 * holds what is listed and the snapshot last sent for it. A look first replays the journal into
 * that map, then adds the signalled records, and last compares fresh snapshots with the sent ones.
 * Record addresses serve purely as keys here; the object itself is reached through the manager's
 * lookup by MAC and registry.
 */
#include "engine/session/DeviceWatch.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/device/ConnectionLoop.h"

namespace nimbrel {

DeviceWatch::DeviceWatch(SearchManager& manager, EventQueue& events)
    : manager_(manager),
      events_(events),
      loop_(manager.connectionLoop().loop()),
      changes_(manager.deviceChanges()) {
    // The journal starts before the listing, so a record that enters meanwhile is in one or both.
    manager_.journalRegistryChanges(true);
    std::vector<const void*> listed;
    for (const SearchMode registry : {SearchMode::Broadcast, SearchMode::SingleAddress}) {
        for (const DevicePtr& device : manager_.devices(registry)) {
            known_.emplace(device.get(), Known{registry, device->macText(), std::nullopt});
            listed.push_back(device.get());
        }
    }
    // Set up after `known_` is filled; the callback captures `this`, so the watch must stay at its
    // address.
    looks_.emplace(manager_.deviceChanges(), loop_, [this] { look(); });
    // What is listed already goes out at once.
    look(listed);
}

DeviceWatch::~DeviceWatch() {
    // The looks go first, so that their callback, which uses the other members, is dropped before
    // the journal is switched off.
    looks_.reset();
    manager_.journalRegistryChanges(false);
}

DeviceSnapshot DeviceWatch::snapshotOf(const ZrnDevice& device) {
    return DeviceSnapshot{device.identity(), device.infoSnapshot(), device.locked.load(),
                          device.loginState.load(), device.connState.load()};
}

void DeviceWatch::look(const std::vector<const void*>& also) {
    std::vector<const void*> due;
    std::unordered_set<const void*> dueSet;
    // The set removes duplicates while the vector keeps the order in which records fell due: A, B,
    // A gives A, B.
    const auto markDue = [&](const void* record) {
        if (dueSet.insert(record).second) due.push_back(record);
    };
    for (const void* record : also) markDue(record);
    // Order matters in the replay. A record that enters and then leaves within one turn ends up
    // not due, while one that leaves and then enters is due again.
    for (RegistryChange& change : manager_.takeRegistryChanges()) {
        if (change.gone) {
            const auto it = known_.find(change.record);
            // Taken from the listing and journaled as well: reported once.
            if (it != known_.end() && it->second.registry == change.registry) known_.erase(it);
            events_.push(event::DeviceGone{change.registry, std::move(change.macText), *change.gone});
            dueSet.erase(change.record);
            std::erase(due, change.record);
            continue;
        }
        // An entry replaces whatever was kept for that address, with nothing marked as sent. A new
        // record at a reused address is therefore reported even if its snapshot equals the old
        // one's.
        known_.insert_or_assign(change.record,
                                Known{change.registry, std::move(change.macText), std::nullopt});
        markDue(change.record);
    }
    for (const void* source : changes_.take()) {
        // Null sources and records outside the registries are ignored.
        if (source != nullptr && known_.contains(source)) markDue(source);
    }
    for (const void* record : due) {
        const auto it = known_.find(record);
        if (it == known_.end()) continue;
        Known& known = it->second;
        // The address names a listed record only while the registry holds that record.
        const DevicePtr device = manager_.findDevice(known.mac, known.registry);
        // Another record may by now hold the same MAC, or none may. The pointer comparison keeps
        // its data from going out under this entry.
        if (device.get() != record) continue;
        DeviceSnapshot snapshot = snapshotOf(*device);
        // A record with nothing sent yet passes this check, so its first snapshot goes out
        // whatever it holds.
        if (known.sent && *known.sent == snapshot) continue;
        known.sent = snapshot;
        events_.push(event::DeviceChanged{known.registry, known.mac, std::move(snapshot)});
    }
}

}  // namespace nimbrel
