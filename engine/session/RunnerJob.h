#pragma once
// What the session jobs over a job runner share: the runner's work thread does the ordering (web
// jobs in slots on the loop, commands over the connections), and the job follows its statuses
// from the loop through the manager's change signal, reporting each row that moved; once every
// device has its final status it tears the runner down (its audit lines, once) and reports the
// summary its kind makes.

#include <optional>
#include <string>
#include <vector>

#include "engine/session/SessionJob.h"
#include "platform/ChangeLook.h"

namespace nimbrel {

class RunnerJob : public SessionJob {
  public:
    ~RunnerJob() override;

    void start() override;
    /// Devices not done yet end "Cancelled" at once; the end is reported once the work thread has
    /// stopped, which needs the loop's turns.
    void cancel() override;

  protected:
    RunnerJob(Context context, Devices devices);

    /// False when the work cannot start: every device then ends "Failed" with `why` as reason.
    virtual bool startWork(std::string& why) = 0;
    virtual void cancelWork() = 0;
    virtual bool workFinished() const = 0;
    virtual std::vector<JobStatus> workStatuses() const = 0;
    /// Once finished: joins the ended work thread (which writes the audit lines) and makes the
    /// summary from `final`, the devices' last statuses; `ran` is false when the work never started.
    virtual JobSummary closeWork(bool ran, bool cancelled, const std::vector<JobStatus>& final,
                                 const std::string& why) = 0;

    Context context_;
    const Devices devices_;

  private:
    /// On the loop: the rows that moved, and the end once the work has finished.
    void look();
    void finish();

    std::vector<JobStatus> shown_;
    std::string why_;       // the work could not start
    bool started_ = false;  // the work runs
    bool cancelled_ = false;
    bool finished_ = false;
    std::optional<ChangeLook> changes_;
};

}  // namespace nimbrel
