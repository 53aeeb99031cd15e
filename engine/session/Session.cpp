#include "engine/session/Session.h"

#include <future>

#include "engine/device/ConnectionLoop.h"
#include "engine/session/DeviceWatch.h"
#include "engine/session/SessionHandle.h"
#include "engine/web/WebServices.h"

namespace nimbrel {

Session::Session(Settings settings, std::unique_ptr<NetworkSystem> network, Clock& clock)
    : owned_(std::make_unique<SearchManager>(std::move(settings), std::move(network), clock)),
      manager_(owned_.get()) {}

Session::Session(SearchManager& manager) : manager_(&manager) {}

Session::~Session() {
    std::promise<void> noJobs;
    std::future<void> gone = noJobs.get_future();
    manager_->connectionLoop().runAndWait([this, &noJobs] {
        // A job that cancels reports its end and asks to be let go, at once or once its work has
        // stopped; the last one to go says so.
        for (auto& [id, job] : jobs_) {
            if (job) job->close();
        }
        if (jobs_.empty()) {
            noJobs.set_value();
        } else {
            whenNoJobs_ = [&noJobs] { noJobs.set_value(); };
        }
    });
    gone.wait();
    manager_->connectionLoop().runAndWait([this] {
        whenNoJobs_ = nullptr;
        jobs_.clear();
        watch_.reset();
    });
    // What those ends posted (their letting go) runs while the session still exists.
    manager_->connectionLoop().runAndWait([] {});
    events_.setNotify({});
    // The jobs that used them have gone.
    web_.reset();
}

void Session::setWebServicesMaker(std::function<std::unique_ptr<WebServices>()> make) {
    makeWeb_ = std::move(make);
}

WebServices* Session::webServices() {
    if (!web_ && makeWeb_) web_ = makeWeb_();
    return web_.get();
}

SessionHandle Session::handle() {
    return SessionHandle(*this);
}

SessionJob::Context Session::contextFor(JobId job) {
    return SessionJob::Context{job, *manager_, events_, [this, job] {
                                   // Let go on a later turn: the job is still in its own call.
                                   manager_->connectionLoop().post([this, job] {
                                       jobs_.erase(job);
                                       if (jobs_.empty() && whenNoJobs_)
                                           std::exchange(whenNoJobs_, nullptr)();
                                   });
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

JobId Session::launchMadeHere(const MakeJob& make) {
    const JobId id = nextJob_++;
    // Held in a shared box, as a posted call must be copyable; the loop takes it out.
    auto made = std::make_shared<std::unique_ptr<SessionJob>>(make(contextFor(id)));
    manager_->connectionLoop().post([this, id, made] {
        std::unique_ptr<SessionJob>& job = jobs_[id];
        job = std::move(*made);
        job->start();
    });
    return id;
}

void Session::withJob(JobId job, std::function<void(SessionJob&)> call) {
    manager_->connectionLoop().post([this, job, call = std::move(call)] {
        const auto it = jobs_.find(job);
        if (it != jobs_.end() && it->second) call(*it->second);
    });
}

void Session::cancelJob(JobId job) {
    const auto it = jobs_.find(job);
    if (it != jobs_.end() && it->second) it->second->cancel();
}

void Session::followDevices() {
    if (!watch_) watch_ = std::make_unique<DeviceWatch>(*manager_, events_);
}

}  // namespace nimbrel
