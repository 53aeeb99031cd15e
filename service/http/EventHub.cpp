#include "service/http/EventHub.h"

#include <algorithm>
#include <functional>

#include "service/http/MetricsRegistry.h"

namespace nimbrel::service {

namespace {

// Everything of an event's wire text but its id line.
std::string frameBody(std::string_view type, std::string_view data) {
    std::string body;
    body.reserve(type.size() + data.size() + 24);
    if (!type.empty()) {
        body += "event: ";
        for (const char c : type)
            if (c != '\r' && c != '\n') body += c;
        body += '\n';
    }
    // Each line of the data is a data field of its own; the reader joins them with line feeds.
    std::size_t start = 0;
    for (;;) {
        const auto end = data.find_first_of("\r\n", start);
        body += "data: ";
        body.append(data.substr(start, end == std::string_view::npos ? end : end - start));
        body += '\n';
        if (end == std::string_view::npos) break;
        start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    body += '\n';
    return body;
}

std::string idLine(std::uint64_t id) {
    return "id: " + std::to_string(id) + "\n";
}

}  // namespace

EventHub::EventHub(EventHubOptions options, MetricsRegistry* metrics) : options_(options) {
    if (metrics == nullptr) return;
    clientsGauge_ =
        &metrics->gauge("nimbrel_event_stream_clients", "Clients reading the event stream.").only();
    droppedCounter_ = &metrics
                           ->counter("nimbrel_event_stream_dropped_clients_total",
                                     "Event stream clients cut off because they fell too far behind.")
                           .only();
    publishedCounter_ =
        &metrics->counter("nimbrel_event_stream_events_total", "Events published to the event stream.")
             .only();
}

EventHub::~EventHub() {
    endAll();
}

std::string EventHub::frame(std::uint64_t id, std::string_view type, std::string_view data) {
    return idLine(id) + frameBody(type, data);
}

std::uint64_t EventHub::publish(std::string_view type, std::string_view data) {
    const std::string body = frameBody(type, data);
    std::vector<std::function<void()>> wake;
    std::vector<std::shared_ptr<EventSubscription>> gone;  // let go of outside the lock
    std::deque<Kept> forgotten;
    std::uint64_t id = 0;
    std::uint64_t droppedNow = 0;
    {
        MutexLock hold(lock_);
        id = ++lastId_;
        auto text = std::make_shared<const std::string>(idLine(id) + body);
        history_.push_back({id, text});
        while (history_.size() > options_.historyEvents) {
            forgotten.push_back(std::move(history_.front()));
            history_.pop_front();
        }
        for (std::size_t i = 0; i < clients_.size();) {
            const auto pushed = clients_[i]->push(text);
            if (pushed == EventSubscription::Push::Woke || pushed == EventSubscription::Push::Dropped)
                wake.push_back(clients_[i]->notifier());
            if (pushed == EventSubscription::Push::Dropped || pushed == EventSubscription::Push::Gone) {
                if (pushed == EventSubscription::Push::Dropped) ++droppedNow;
                gone.push_back(std::move(clients_[i]));
                clients_[i] = std::move(clients_.back());
                clients_.pop_back();
                // A client moved into this place still has this event to get.
                continue;
            }
            ++i;
        }
        dropped_ += droppedNow;
        // Under the lock, so two updates cannot land in the wrong order.
        if (clientsGauge_ != nullptr) clientsGauge_->set(static_cast<double>(clients_.size()));
    }
    for (const auto& notify : wake)
        if (notify) notify();
    if (publishedCounter_ != nullptr) publishedCounter_->add();
    if (droppedCounter_ != nullptr && droppedNow > 0) droppedCounter_->add(static_cast<double>(droppedNow));
    return id;
}

std::shared_ptr<EventSubscription> EventHub::subscribe(std::optional<std::uint64_t> lastEventId) {
    auto client = std::make_shared<EventSubscription>(options_.clientQueueBytes);
    {
        MutexLock hold(lock_);
        if (lastEventId) {
            const std::uint64_t after = *lastEventId;
            const bool covered =
                after <= lastId_ &&
                (after == lastId_ || (!history_.empty() && history_.front().id <= after + 1));
            bool replayed = covered;
            if (covered) {
                const auto first =
                    std::upper_bound(history_.begin(), history_.end(), after,
                                     [](std::uint64_t id, const Kept& kept) { return id < kept.id; });
                for (auto it = first; it != history_.end() && replayed; ++it)
                    replayed = client->push(it->frame) != EventSubscription::Push::Dropped;
            }
            if (!replayed) {
                // More missed than a queue holds, or ids of another run: the client starts afresh.
                client = std::make_shared<EventSubscription>(options_.clientQueueBytes);
                client->push(std::make_shared<const std::string>(frame(lastId_, "reset", "{}")));
            }
        }
        if (ended_)
            client->end();
        else
            clients_.push_back(client);
        // Under the lock, so two updates cannot land in the wrong order.
        if (clientsGauge_ != nullptr) clientsGauge_->set(static_cast<double>(clients_.size()));
    }
    return client;
}

void EventHub::endAll() {
    std::vector<std::shared_ptr<EventSubscription>> ending;
    {
        MutexLock hold(lock_);
        ended_ = true;
        ending.swap(clients_);
        if (clientsGauge_ != nullptr) clientsGauge_->set(0);
    }
    for (const auto& client : ending) {
        client->end();
        if (const auto notify = client->notifier()) notify();
    }
}

std::size_t EventHub::clientCount() const {
    MutexLock hold(lock_);
    return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(),
                                                  [](const auto& client) { return !client->cancelled(); }));
}

std::uint64_t EventHub::droppedClients() const {
    MutexLock hold(lock_);
    return dropped_;
}

std::uint64_t EventHub::lastId() const {
    MutexLock hold(lock_);
    return lastId_;
}

}  // namespace nimbrel::service
