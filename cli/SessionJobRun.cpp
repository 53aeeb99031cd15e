#include "cli/SessionJobRun.h"

#include <poll.h>

#include <atomic>
#include <iostream>
#include <optional>

#include "cli/InterruptWatch.h"
#include "engine/session/SessionHandle.h"
#include "platform/WakeFd.h"

namespace nimbrel::cli {

JobRun<JobSummary> runSessionJob(Context& context, JobRequest request,
                                 const std::function<void(const event::JobRowChanged&)>& onRow,
                                 bool interruptible) {
    SessionHandle session = context.session->handle();
    // Woken by the session's events and by Ctrl-C.
    std::atomic<bool> pressed{false};
    WakeFd wake;
    session.setNotify([&wake] { wake.signal(); });
    std::optional<InterruptWatch> interrupt;
    if (interruptible) {
        interrupt.emplace([&] {
            pressed = true;
            wake.signal();
        });
    }
    JobRun<JobSummary> run;
    const JobId job = session.startJob(std::move(request));
    std::optional<JobSummary> summary;
    while (!summary) {
        pollfd p{wake.fd(), POLLIN, 0};
        ::poll(&p, 1, -1);
        wake.drain();
        if (pressed && !run.interrupted) {
            run.interrupted = true;
            std::cerr << "interrupted: the devices not done yet are cancelled\n";
            session.cancel(job);
        }
        for (const SessionEvent& event : session.drainEvents()) {
            if (const auto* row = std::get_if<event::JobRowChanged>(&event); row && row->job == job) {
                if (onRow) onRow(*row);
            } else if (const auto* finished = std::get_if<event::JobFinished>(&event);
                       finished && finished->job == job) {
                summary = finished->summary;
            }
        }
    }
    interrupt.reset();
    session.setNotify({});
    run.summary = std::move(*summary);
    return run;
}

DeviceJobRun runDeviceJob(Context& context, DeviceJobRequest request,
                          const std::function<void(const event::JobRowChanged&)>& onRow, bool interruptible) {
    JobRun<JobSummary> run = runSessionJob(context, std::move(request), onRow, interruptible);
    return {std::get<DeviceJobSummary>(std::move(run.summary)), run.interrupted};
}

}  // namespace nimbrel::cli
