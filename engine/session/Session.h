#pragma once
// The engine's side of a face: the running jobs and their state, on the search manager's
// connection loop, and the one queue of typed events they report through. A face holds a
// SessionHandle; what crosses between the face's thread and the loop is a request posted to the
// loop or an event value drained from the queue.
//
// The session owns its search manager (the registries and the loop); the desktop's windows still
// reach the manager through manager() for what no event carries yet.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/discovery/SearchManager.h"
#include "engine/session/EventQueue.h"
#include "engine/session/SessionJob.h"

namespace nimbrel {

class DeviceWatch;
class SessionHandle;
struct WebServices;

class Session {
  public:
    /// Makes and owns the manager; its loop's timers read `clock`, which outlives the session.
    Session(Settings settings, std::unique_ptr<NetworkSystem> network, Clock& clock = Clock::monotonic());
    /// Over a manager that outlives the session: for a test that looks at the manager after the
    /// session's end. The faces use the one above.
    explicit Session(SearchManager& manager);
    /// Cancels the jobs still running, on the loop, and waits until each has reported its end
    /// (a job whose work thread must first stop needs the loop's turns for that).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SessionHandle handle();
    SearchManager& manager() { return *manager_; }
    /// How the web jobs' services (transport, cookies, certificate record) are made, once, on the
    /// first web job; before any job is started. Without it a web job fails every device.
    void setWebServicesMaker(std::function<std::unique_ptr<WebServices>()> make);

  private:
    friend class SessionHandle;
    using MakeJob = std::function<std::unique_ptr<SessionJob>(SessionJob::Context)>;

    /// Any thread: takes an id and posts the job's making and start to the loop.
    JobId launch(MakeJob make);
    /// As launch, but the job is made on the calling thread (one whose making reads a file), then
    /// started on the loop.
    JobId launchMadeHere(const MakeJob& make);
    /// On the loop.
    void cancelJob(JobId job);
    /// Any thread: `call` runs on the loop with the job, if it still runs.
    void withJob(JobId job, std::function<void(SessionJob&)> call);
    SessionJob::Context contextFor(JobId job);
    /// On the loop: the web services, made on first use; null without a maker.
    WebServices* webServices();

    /// On the loop: DeviceChanged and DeviceGone from now on, for as long as the session lives.
    void followDevices();

    std::unique_ptr<SearchManager> owned_;  // when the session made it
    SearchManager* const manager_;
    std::function<std::unique_ptr<WebServices>()> makeWeb_;
    std::unique_ptr<WebServices> web_;  // the loop's until the session goes
    EventQueue events_;
    std::atomic<JobId> nextJob_{1};
    // The loop's own.
    std::map<JobId, std::unique_ptr<SessionJob>> jobs_;
    std::unique_ptr<DeviceWatch> watch_;
    // Set by the destructor, on the loop: told when the last job has gone.
    std::function<void()> whenNoJobs_;
};

}  // namespace nimbrel
