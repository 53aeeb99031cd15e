#include "engine/discovery/FleetWatch.h"

#include <algorithm>
#include <utility>

namespace nimbrel {

namespace {

/// What the table keeps of an entry: the clash belongs to one search.
FleetEntry kept(const FleetEntry& entry) {
    FleetEntry copy = entry;
    copy.answeredFrom.clear();
    copy.moreAnswers = 0;
    return copy;
}

FleetEvent eventOf(FleetEvent::Kind kind, const FleetEntry& entry) {
    FleetEvent event;
    event.kind = kind;
    event.entry = entry;
    return event;
}

/// Reports a MAC address that answered from several addresses when that set of addresses is new.
void noteDuplicate(std::vector<std::string>& reported, const FleetEntry& entry,
                   std::vector<FleetEvent>& events) {
    if (entry.answeredFrom.size() < 2) {
        reported.clear();
        return;
    }
    std::vector<std::string> addresses = entry.answeredFrom;
    std::sort(addresses.begin(), addresses.end());
    if (addresses == reported) return;
    reported = std::move(addresses);
    events.push_back(eventOf(FleetEvent::Kind::Duplicate, entry));
}

}  // namespace

const char* fleetFieldName(FleetField field) {
    switch (field) {
        case FleetField::Address:
            return "address";
        case FleetField::Mask:
            return "mask";
        case FleetField::Model:
            return "model";
        case FleetField::Firmware:
            return "firmware";
        case FleetField::Interface:
            return "interface";
    }
    return "";
}

FleetWatch::FleetWatch(int missingLimit, std::size_t capacity, Clock::Duration expireAfter)
    : missingLimit_(std::max(1, missingLimit)),
      capacity_(capacity),
      expireAfter_(std::max(expireAfter, Clock::Duration::zero())) {}

void FleetWatch::compare(Watched& watched, const FleetEntry& entry, std::vector<FleetEvent>& events) {
    if (entry.answeredFrom.size() < 2) {
        const std::pair<FleetField, std::string FleetEntry::*> fields[] = {
            {FleetField::Address, &FleetEntry::address},
            {FleetField::Mask, &FleetEntry::mask},
            {FleetField::Model, &FleetEntry::model},
            {FleetField::Firmware, &FleetEntry::firmware},
            {FleetField::Interface, &FleetEntry::interface}};
        for (const auto& [field, member] : fields) {
            if (watched.entry.*member == entry.*member) continue;
            FleetEvent change = eventOf(FleetEvent::Kind::Change, entry);
            change.field = field;
            change.before = watched.entry.*member;
            change.after = entry.*member;
            events.push_back(std::move(change));
        }
        watched.entry = kept(entry);
    }
    noteDuplicate(watched.duplicateSeen, entry, events);
}

std::vector<FleetEvent> FleetWatch::update(const std::vector<FleetEntry>& seen, Clock::TimePoint now) {
    std::vector<FleetEvent> events;
    leftOutLast_ = 0;
    for (auto& [mac, watched] : table_) watched.seen = false;
    std::vector<const FleetEntry*> fresh;
    for (const FleetEntry& entry : seen) {
        const auto it = table_.find(entry.mac);
        if (it == table_.end()) {
            fresh.push_back(&entry);
            continue;
        }
        Watched& watched = it->second;
        if (watched.seen) continue;  // named twice
        watched.seen = true;
        watched.missed = 0;
        watched.lastSeen = now;
        if (!watched.gone) {
            compare(watched, entry, events);
            continue;
        }
        watched.gone = false;
        watched.entry = kept(entry);
        FleetEvent back = eventOf(FleetEvent::Kind::Appear, entry);
        back.returned = true;
        events.push_back(std::move(back));
        watched.duplicateSeen.clear();
        noteDuplicate(watched.duplicateSeen, entry, events);
    }

    // Vanished and expired devices leave before new ones come in, so a full table makes room
    // first.
    const bool expires = expireAfter_ > Clock::Duration::zero();
    for (auto it = table_.begin(); it != table_.end();) {
        Watched& watched = it->second;
        if (watched.seen) {
            ++it;
            continue;
        }
        if (!watched.gone && ++watched.missed >= missingLimit_) {
            FleetEvent vanish = eventOf(FleetEvent::Kind::Vanish, watched.entry);
            vanish.missed = watched.missed;
            events.push_back(std::move(vanish));
            if (!expires) {
                it = table_.erase(it);
                continue;
            }
            watched.gone = true;
        }
        if (expires && now - watched.lastSeen >= expireAfter_) {
            FleetEvent expire = eventOf(FleetEvent::Kind::Expire, watched.entry);
            expire.expiry = ExpiryReason::NotSeen;
            expire.unseen = now - watched.lastSeen;
            events.push_back(std::move(expire));
            it = table_.erase(it);
            continue;
        }
        ++it;
    }

    // Gone devices, longest gone first, taken only once the table is full.
    std::vector<std::map<std::string, Watched>::iterator> goneByAge;
    bool goneListed = false;
    std::size_t nextGone = 0;
    for (const FleetEntry* entry : fresh) {
        if (table_.contains(entry->mac)) continue;  // named twice
        if (table_.size() >= capacity_) {
            if (!goneListed) {
                goneListed = true;
                for (auto it = table_.begin(); it != table_.end(); ++it) {
                    if (it->second.gone) goneByAge.push_back(it);
                }
                std::stable_sort(goneByAge.begin(), goneByAge.end(), [](const auto& a, const auto& b) {
                    return a->second.lastSeen < b->second.lastSeen;
                });
            }
            if (nextGone == goneByAge.size()) {
                ++overflowed_;
                ++leftOutLast_;
                continue;
            }
            const auto victim = goneByAge[nextGone++];
            FleetEvent expire = eventOf(FleetEvent::Kind::Expire, victim->second.entry);
            expire.expiry = ExpiryReason::MadeRoom;
            expire.unseen = now - victim->second.lastSeen;
            events.push_back(std::move(expire));
            table_.erase(victim);
        }
        Watched& watched =
            table_.emplace(entry->mac, Watched{kept(*entry), now, 0, true, false, {}}).first->second;
        events.push_back(eventOf(FleetEvent::Kind::Appear, *entry));
        noteDuplicate(watched.duplicateSeen, *entry, events);
    }
    return events;
}

}  // namespace nimbrel
