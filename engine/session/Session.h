#pragma once
// The engine's side of a face: the running jobs and their state, on the search manager's
// connection loop, and the one queue of typed events they report through. A face holds a
// SessionHandle; what crosses between the face's thread and the loop is a request posted to the
// loop or an event value drained from the queue.
//
// The session owns its search manager (the registries and the loop); the desktop's windows still
// reach the manager through manager() for what no event carries yet.

#include <atomic>
#include <map>
#include <memory>

#include "engine/discovery/SearchManager.h"
#include "engine/session/EventQueue.h"
#include "engine/session/SessionJob.h"

namespace nimbrel {

class DeviceWatch;
class SessionHandle;

class Session {
  public:
    /// Makes and owns the manager; its loop's timers read `clock`, which outlives the session.
    Session(Settings settings, std::unique_ptr<NetworkSystem> network, Clock& clock = Clock::monotonic());
    /// Cancels the jobs still running, on the loop, and waits for that.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SessionHandle handle();
    SearchManager& manager() { return *manager_; }

  private:
    friend class SessionHandle;
    using MakeJob = std::function<std::unique_ptr<SessionJob>(SessionJob::Context)>;

    /// Any thread: takes an id and posts the job's making and start to the loop.
    JobId launch(MakeJob make);
    /// On the loop.
    void cancelJob(JobId job);
    SessionJob::Context contextFor(JobId job);

    /// On the loop: DeviceChanged and DeviceGone from now on, for as long as the session lives.
    void followDevices();

    const std::unique_ptr<SearchManager> manager_;
    EventQueue events_;
    std::atomic<JobId> nextJob_{1};
    // The loop's own.
    std::map<JobId, std::unique_ptr<SessionJob>> jobs_;
    std::unique_ptr<DeviceWatch> watch_;
};

}  // namespace nimbrel
