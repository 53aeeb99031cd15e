/*
 * Compares each search's answers with a table of known devices and returns the differences as
 * events. One update passes over the known devices first, then drops those missing too long, then
 * admits the new ones. New entries are held as pointers into the caller's list, which is enough
 * because they are used only within the call.
 */
#include "engine/discovery/FleetWatch.h"

#include <algorithm>
#include <utility>

namespace nimbrel {

FleetWatch::FleetWatch(int missingLimit, std::size_t capacity)
    : missingLimit_(std::max(1, missingLimit)), capacity_(capacity) {}

std::vector<FleetEvent> FleetWatch::update(const std::vector<FleetEntry>& seen) {
    std::vector<FleetEvent> events;
    for (auto& [mac, watched] : table_) watched.seen = false;
    std::vector<const FleetEntry*> fresh;
    for (const FleetEntry& entry : seen) {
        const auto it = table_.find(entry.mac);
        if (it == table_.end()) {
            fresh.push_back(&entry);
            continue;
        }
        Watched& watched = it->second;
        watched.seen = true;
        watched.missed = 0;
        const std::pair<const char*, std::string FleetEntry::*> fields[] = {
            {"address", &FleetEntry::address},
            {"mask", &FleetEntry::mask},
            {"model", &FleetEntry::model},
            {"firmware", &FleetEntry::firmware},
            {"interface", &FleetEntry::interface}};
        for (const auto& [name, member] : fields) {
            if (watched.entry.*member == entry.*member) continue;
            events.push_back({FleetEvent::Kind::Change, entry, name, watched.entry.*member, entry.*member});
        }
        watched.entry = entry;
    }
    // Vanished devices leave before new ones come in, so a full table makes room first.
    for (auto it = table_.begin(); it != table_.end();) {
        // A device that answered is not counted, as the test stops at seen. With a limit of 3, the
        // first two misses in a row keep the entry and the third removes it.
        if (it->second.seen || ++it->second.missed < missingLimit_) {
            ++it;
            continue;
        }
        events.push_back({FleetEvent::Kind::Vanish, it->second.entry, {}, {}, {}});
        it = table_.erase(it);
    }
    for (const FleetEntry* entry : fresh) {
        // This counts refusals, not distinct devices: a device that stays left out adds one again
        // in each search that names it.
        if (table_.size() >= capacity_) {
            ++overflowed_;
            continue;
        }
        if (!table_.emplace(entry->mac, Watched{*entry, 0, true}).second) continue;  // named twice
        events.push_back({FleetEvent::Kind::Appear, *entry, {}, {}, {}});
    }
    return events;
}

}  // namespace nimbrel
