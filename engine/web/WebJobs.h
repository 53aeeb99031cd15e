#pragma once
// The web operations on one device and the job bodies built on them: login and logout, the
// configuration export and import, diagnostics, device information, the clock and the network
// documents. Each failure ends in the device's job status and last error; none throws.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/web/HttpClient.h"
#include "engine/web/WebServices.h"

namespace nimbrel {

class ZrnDevice;

/// "XX-XX-XX-XX-XX-XX" of the device's hardware address, the start of every file it gets.
std::string macFileStem(const ZrnDevice& device);
/// The local file of an export job inside `folder`; nothing for a job type that exports nothing.
std::optional<std::filesystem::path> exportPath(const ZrnDevice& device, const std::filesystem::path& folder,
                                                std::uint16_t jobType);

/// Logs in with `client`, or with a client of its own when none is given.
bool httpLogin(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
               HttpClient* client = nullptr);
bool httpLogout(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                HttpClient* client = nullptr);

bool httpDownload(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                  const std::filesystem::path& localPath, std::uint16_t jobType);
bool httpExport(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                const std::filesystem::path& folder, std::uint16_t jobType);
/// Uploads, then for the configuration import confirms, saves and restarts. `conflicts` gets the
/// settings a refused save names.
bool httpImport(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                const std::filesystem::path& file, std::uint16_t jobType, const std::string& requestPath,
                std::string* conflicts = nullptr);

/// "STATE|count|first": fills the device's diagnostic fields; an answer without a count leaves
/// the count at 0.
void parseDiagnosticStatus(ZrnDevice& device, const std::string& answer);
bool httpQueryDiagnosticStatus(ZrnDevice& device, WebServices& web, const std::stop_token& stop);
bool httpCancelDiagnostic(ZrnDevice& device, WebServices& web, const std::stop_token& stop);
/// Asks for the status, then deletes every result file it names; true when all went.
bool httpDeleteDiagnosticResults(ZrnDevice& device, WebServices& web, const std::stop_token& stop);

/// The time form's body for a local time.
std::string timeFormBody(const std::tm& local);
bool httpSetTime(ZrnDevice& device, WebServices& web, const std::stop_token& stop, const std::string& body);

/// The diagnostic script's request path; the device's pending TFTP server goes with it once.
std::string diagnosticScriptPath(ZrnDevice& device, const std::filesystem::path& script);

// Job bodies; each sets the device's final status.
bool runExportJob(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                  const std::filesystem::path& folder, std::uint16_t jobType);
bool runImportJob(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                  const std::filesystem::path& file, std::uint16_t jobType, const std::string& requestPath,
                  std::string* conflicts = nullptr);
bool runTimeSyncJob(ZrnDevice& device, WebServices& web, const std::stop_token& stop);
/// Both network documents into the device record; needs capability 0x2.
bool runNetworkInfoQuery(ZrnDevice& device, WebServices& web, const std::stop_token& stop);

}  // namespace nimbrel
