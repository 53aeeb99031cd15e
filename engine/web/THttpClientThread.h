#pragma once
// The work thread of the web jobs: its own thread only orders the devices; each device's web job
// body runs as a chain of steps on the connection loop. What the jobs need besides the device
// (the file to import or the folder to export into) comes with the job, not from shared state.

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "engine/jobs/JobRunner.h"
#include "engine/jobs/MultiDeviceWorkThread.h"
#include "engine/web/WebServices.h"

namespace nimbrel {

struct WebJobParameters {
    WebJobParameters(std::filesystem::path file = {}, std::string tftp = {})
        : filePath(std::move(file)), tftpServer(std::move(tftp)) {}

    /// The file to import (configuration, diagnostic script) or the folder to export into.
    std::filesystem::path filePath;
    /// The TFTP server a diagnostic script is told to use; empty: none.
    std::string tftpServer;
};

class THttpClientThread : public MultiDeviceWorkThread {
  public:
    THttpClientThread(SearchManager& manager, JobKind kind, Devices devices, WebServices& web,
                      WebJobParameters parameters);
    ~THttpClientThread() override;

    /// The settings a refused configuration save named, per device MAC text.
    std::map<std::string, std::string> conflicts() const;

  protected:
    Task<bool> runJob(ZrnDevice& device, JobStatusCell& status, const std::stop_token& stop) override;

  private:
    WebServices& web_;
    const WebJobParameters parameters_;
    mutable Mutex conflictsMutex_;
    std::map<std::string, std::string> conflicts_ NIMBREL_GUARDED_BY(conflictsMutex_);
};

/// How every face has JobRunner make a web job's work thread: `parallel` local devices at once.
JobRunner::WorkerFactory webJobWorker(WebServices& web, WebJobParameters parameters = {}, int parallel = 1);
/// The settings a refused configuration save named, per device MAC text, of a job that
/// webJobWorker made; none for any other.
std::map<std::string, std::string> importConflicts(const JobRunner& job);

}  // namespace nimbrel
