#pragma once
// A diagnostics request as a session job: each device in turn, its path pinned through the web
// services' side thread, the request's chain of steps on the loop, then its row, its audit line
// (for a deletion or a cancel) and, after the last, a DiagnosticsSummary.

#include <stop_token>
#include <vector>

#include "engine/jobs/JobStatusCell.h"
#include "engine/session/JobRequest.h"
#include "engine/session/SessionJob.h"
#include "platform/Task.h"

namespace nimbrel {

struct WebServices;

class DiagnosticsJob final : public SessionJob {
  public:
    /// `web` outlives the job; without it every device fails.
    DiagnosticsJob(Context context, DiagnosticsRequest request, WebServices* web);

    void start() override;
    /// Stops the step under way; the devices not reached end "Cancelled".
    void cancel() override;

  private:
    Task<bool> runDevice(std::size_t index);
    void next();
    void deviceDone(std::size_t index, bool result);
    void finish();

    Context context_;
    const DiagnosticsRequest request_;
    WebServices* web_;
    std::vector<JobStatusCell> statuses_;
    DiagnosticsSummary summary_;
    std::size_t next_ = 0;
    std::stop_source stop_;
    bool finished_ = false;
};

}  // namespace nimbrel
