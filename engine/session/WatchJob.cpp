#include "engine/session/WatchJob.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>

#include "engine/device/ConnectionLoop.h"
#include "engine/session/SearchWatchSource.h"

namespace nimbrel {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

WatchOptions checked(WatchOptions options) {
    // A watch without a pause would search without end.
    options.interval = std::max(options.interval, seconds(1));
    options.missing = std::max(options.missing, 1);
    options.expireAfter = std::max(options.expireAfter, std::chrono::hours(0));
    options.rounds = std::max(options.rounds, 0);
    return options;
}

}  // namespace

WatchJob::WatchJob(Context context, WatchOptions options, std::unique_ptr<WatchSource> source)
    : context_(std::move(context)),
      loop_(context_.manager.connectionLoop().loop()),
      options_(checked(std::move(options))),
      source_(source ? std::move(source) : std::make_unique<SearchWatchSource>(context_.manager, options_)),
      fleet_(options_.missing, options_.capacity, options_.expireAfter) {}

WatchJob::~WatchJob() {
    loop_.cancel(timer_);
}

void WatchJob::start() {
    beginRound();
}

void WatchJob::cancel() {
    if (finished_) return;
    if (searching_) source_->cancel();
    finish(WatchEndReason::Cancelled);
}

void WatchJob::beginRound() {
    timer_ = 0;
    if (finished_) return;
    ++round_;
    roundStarted_ = loop_.now();
    searching_ = true;
    source_->begin(
        [this](const SearchDriver::Progress& p) {
            context_.events.push(event::SearchProgress{context_.id, p.position, p.request, p.requests,
                                                       p.answered, p.retryCount, p.retryIntervalMs, p.first});
        },
        [this](WatchSource::Found found) { onFound(std::move(found)); });
}

void WatchJob::onFound(WatchSource::Found found) {
    searching_ = false;
    if (finished_) return;
    const Clock::TimePoint now = loop_.now();
    event::WatchRound round{context_.id,          round_,
                            found.failure,        found.failureError,
                            found.devices.size(), duration_cast<milliseconds>(now - roundStarted_).count()};
    if (found.failure == DiscoveryFailure::None) {
        std::map<std::string, const MacClash*> clashes;
        for (const MacClash& clash : found.clashes) clashes.emplace(clash.macText, &clash);
        std::vector<FleetEntry> seen;
        seen.reserve(found.devices.size());
        std::unordered_set<std::string> addresses;
        for (const DeviceIdentity& device : found.devices) {
            FleetEntry entry{device.macText,
                             device.ipAddress,
                             device.subnetMask,
                             device.modelName,
                             device.firmwareVersion,
                             device.interfaceName,
                             {},
                             0};
            if (const auto it = clashes.find(device.macText); it != clashes.end()) {
                entry.answeredFrom = it->second->addresses;
                entry.moreAnswers = it->second->moreAnswers;
            }
            seen.push_back(std::move(entry));
            if (!addresses.insert(device.ipAddress).second) round.sharedAddress = true;
        }
        report(found, fleet_.update(seen, now));
        if (found.refused > 0) {
            context_.events.push(event::ListFull{context_.id, found.devices.size(), found.refused});
        }
        if (fleet_.leftOutLastTime() > 0) {
            context_.events.push(
                event::WatchTableFull{context_.id, round_, fleet_.capacity(), fleet_.leftOutLastTime()});
        }
        round.malformed = found.malformed;
        round.seen = std::move(found.devices);
    }
    round.watched = fleet_.size();
    context_.events.push(round);

    if (found.failure != DiscoveryFailure::None && options_.endOnFailedSearch) {
        finish(WatchEndReason::SearchFailed);
        return;
    }
    if (options_.rounds > 0 && round_ >= options_.rounds) {
        finish(WatchEndReason::RoundsDone);
        return;
    }
    // Due one interval after this search began, however long it took.
    const auto due = roundStarted_ + options_.interval;
    const auto wait = std::max(std::chrono::ceil<milliseconds>(due - now), milliseconds(0));
    timer_ = loop_.after(wait, [this] { beginRound(); });
}

void WatchJob::report(const WatchSource::Found& found, const std::vector<FleetEvent>& differences) {
    std::map<std::string, const DeviceIdentity*> byMac;  // made for the first appearance
    for (const FleetEvent& d : differences) {
        const std::string& mac = d.entry.mac;
        switch (d.kind) {
            case FleetEvent::Kind::Appear: {
                if (byMac.empty()) {
                    for (const DeviceIdentity& device : found.devices) byMac.emplace(device.macText, &device);
                }
                const auto it = byMac.find(mac);
                if (it == byMac.end()) break;  // the table only holds what the search found
                context_.events.push(event::DeviceAppeared{context_.id, *it->second, d.returned});
                break;
            }
            case FleetEvent::Kind::Vanish:
                context_.events.push(
                    event::DeviceVanished{context_.id, mac, VanishReason::MissedSearches, d.missed, d.entry});
                break;
            case FleetEvent::Kind::Change:
                context_.events.push(event::DeviceFieldChanged{context_.id, mac, d.field, d.before, d.after});
                break;
            case FleetEvent::Kind::Duplicate:
                context_.events.push(
                    event::DuplicateIdentity{context_.id, mac, d.entry.answeredFrom, d.entry.moreAnswers});
                break;
            case FleetEvent::Kind::Expire:
                context_.events.push(
                    event::DeviceExpired{context_.id, mac, d.expiry,
                                         std::chrono::duration_cast<seconds>(d.unseen).count(), d.entry});
                break;
        }
    }
}

void WatchJob::finish(WatchEndReason reason) {
    if (finished_) return;
    finished_ = true;
    loop_.cancel(timer_);
    timer_ = 0;
    context_.events.push(event::WatchEnded{context_.id, reason, round_ - (searching_ ? 1 : 0)});
    context_.finished();
}

}  // namespace nimbrel
