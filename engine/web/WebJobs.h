#pragma once
// The web operations on one device and the job bodies built on them: login and logout, the
// configuration export and import, diagnostics, device information, the clock and the network
// documents. Each takes the device's status in the caller's job and ends a failure there and in
// the device's last error; none throws. Each is a chain of steps (a Task) that goes on where the
// client's transfers end: on the device's connection loop. A thread that is not the loop's runs
// one to its end with wait().

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/jobs/JobStatusCell.h"
#include "engine/web/HttpClient.h"
#include "engine/web/WebServices.h"
#include "platform/Task.h"

namespace nimbrel {

class ZrnDevice;

/// "XX-XX-XX-XX-XX-XX" of the device's hardware address, the start of every file it gets.
std::string macFileStem(const ZrnDevice& device);
/// The local file of an export job inside `folder`; nothing for a kind that exports nothing.
std::optional<std::filesystem::path> exportPath(const ZrnDevice& device, const std::filesystem::path& folder,
                                                JobKind kind);

/// Each step runs on `client`, or on a client of its own when none is given; a job that passes
/// one client through its steps keeps one connection and TLS session with the device.
Task<bool> httpLogin(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                     HttpClient* client = nullptr);
Task<bool> httpLogout(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                      HttpClient* client = nullptr);

Task<bool> httpDownload(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                        std::filesystem::path localPath, JobKind kind, HttpClient* client = nullptr);
Task<bool> httpExport(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                      std::filesystem::path folder, JobKind kind, HttpClient* client = nullptr);
/// Uploads, then for the configuration import confirms, saves and restarts. `conflicts` gets the
/// settings a refused save names.
Task<bool> httpImport(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                      std::filesystem::path file, JobKind kind, std::string requestPath,
                      std::string* conflicts = nullptr, HttpClient* client = nullptr);

/// "STATE|count|first": fills the device's diagnostic fields; an answer without a count leaves
/// the count at 0.
void parseDiagnosticStatus(ZrnDevice& device, const std::string& answer);
/// Each query is a round of its own: `status` becomes "Running", "Idle" or "Failed" whatever it was.
Task<bool> httpQueryDiagnosticStatus(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                                     std::stop_token stop);
/// The device's last error when a cancel found no script running.
inline constexpr std::string_view kNoDiagnosticRunning =
    "No diagnostic script is running, so nothing was cancelled";
/// Stops the running script; fails (status "Failed", the reason as the device's last error) when
/// the device runs none.
Task<bool> httpCancelDiagnostic(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                                std::stop_token stop);
/// Asks for the status, then deletes every result file it names; true when all went.
Task<bool> httpDeleteDiagnosticResults(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                                       std::stop_token stop);

/// The time form's body for a local time.
std::string timeFormBody(const std::tm& local);
Task<bool> httpSetTime(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                       std::string body, HttpClient* client = nullptr);

/// The diagnostic script's request path, naming the TFTP server when one is given.
std::string diagnosticScriptPath(const std::filesystem::path& script, const std::string& tftpServer);

// Job bodies; each ends `status` final.
Task<bool> runExportJob(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                        std::filesystem::path folder, JobKind kind);
Task<bool> runImportJob(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                        std::filesystem::path file, JobKind kind, std::string requestPath,
                        std::string* conflicts = nullptr);
Task<bool> runTimeSyncJob(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop);
inline constexpr std::string_view kNoNetworkDescription =
    "The device does not describe its interfaces (capability 2): it has no network description";
/// Both network documents into the device record; needs capability 0x2 (without it the job fails
/// with kNoNetworkDescription as the device's last error).
Task<bool> runNetworkInfoQuery(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                               std::stop_token stop);

}  // namespace nimbrel
