#pragma once
// A command's job started through the session and followed by its events on the command's own
// thread, to its JobFinished.

#include <functional>

#include "cli/Context.h"
#include "engine/session/JobRequest.h"
#include "engine/session/SessionEvent.h"

namespace nimbrel::cli {

template <class Summary>
struct JobRun {
    Summary summary;
    bool interrupted = false;  // Ctrl-C cancelled the devices not done yet
};
using DeviceJobRun = JobRun<DeviceJobSummary>;

/// Runs `request` to its end; `onRow` sees each of its rows as it moves. With `interruptible` a
/// Ctrl-C cancels the devices not done yet (once, saying so on standard error); without, Ctrl-C
/// ends the program as it does elsewhere.
JobRun<JobSummary> runSessionJob(Context& context, JobRequest request,
                                 const std::function<void(const event::JobRowChanged&)>& onRow = {},
                                 bool interruptible = false);

/// runSessionJob for the job runner's kinds.
DeviceJobRun runDeviceJob(Context& context, DeviceJobRequest request,
                          const std::function<void(const event::JobRowChanged&)>& onRow = {},
                          bool interruptible = false);

}  // namespace nimbrel::cli
