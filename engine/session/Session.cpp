#include "engine/session/Session.h"

#include "engine/device/ConnectionLoop.h"
#include "engine/session/DeviceWatch.h"
#include "engine/session/SessionHandle.h"

namespace nimbrel {

Session::Session(Settings settings, std::unique_ptr<NetworkSystem> network, Clock& clock)
    : manager_(std::make_unique<SearchManager>(std::move(settings), std::move(network), clock)) {}

Session::~Session() {
    manager_->connectionLoop().runAndWait([this] {
        // A job that cancels reports its end and asks to be let go; all go here in any case.
        for (auto& [id, job] : jobs_) {
            if (job) job->cancel();
        }
        jobs_.clear();
        watch_.reset();
    });
    // What those ends posted (their letting go) runs while the session still exists.
    manager_->connectionLoop().runAndWait([] {});
    events_.setNotify({});
}

SessionHandle Session::handle() {
    return SessionHandle(*this);
}

SessionJob::Context Session::contextFor(JobId job) {
    return SessionJob::Context{job, *manager_, events_, [this, job] {
                                   // Let go on a later turn: the job is still in its own call.
                                   manager_->connectionLoop().post([this, job] { jobs_.erase(job); });
                               }};
}

JobId Session::launch(MakeJob make) {
    const JobId id = nextJob_++;
    manager_->connectionLoop().post([this, id, make = std::move(make)] {
        std::unique_ptr<SessionJob>& job = jobs_[id];
        job = make(contextFor(id));
        job->start();
    });
    return id;
}

void Session::cancelJob(JobId job) {
    const auto it = jobs_.find(job);
    if (it != jobs_.end() && it->second) it->second->cancel();
}

void Session::followDevices() {
    if (!watch_) watch_ = std::make_unique<DeviceWatch>(*manager_, events_);
}

}  // namespace nimbrel
