#include "engine/web/WebJobs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/device/LoginTable.h"
#include "engine/device/ZrnDevice.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

namespace {

/// The client given, or one of the caller's own for the length of the call.
class ClientFor {
  public:
    ClientFor(ZrnDevice& device, WebServices& web, const std::stop_token& stop, HttpClient* given) {
        // own_ stays empty when a client was passed in, so only a client made here ends with this
        // object.
        if (given == nullptr) own_ = std::make_unique<HttpClient>(&device, web, stop);
        client_ = given != nullptr ? given : own_.get();
    }
    HttpClient& operator*() const { return *client_; }
    HttpClient* operator->() const { return client_; }

  private:
    std::unique_ptr<HttpClient> own_;
    HttpClient* client_ = nullptr;
};

bool fail(ZrnDevice& device, JobStatusCell& status, const HttpClient& client, JobStatus failure) {
    if (client.certificateChanged) {
        failure = JobStatus::CertificateChanged;
    } else if (client.answerTooLarge) {
        failure = JobStatus::TooLarge;
    } else if (client.timedOut) {
        failure = JobStatus::Timeout;
    }
    status.set(failure);
    device.setLastError(client.errorText, client.errorCode);
    return false;
}

std::optional<int> decimal(const std::string& text) {
    // Nine digits at most keep the value within a 32-bit int: 999999999 fits, while ten digits
    // could pass 2147483647. Empty text, a sign or a blank gives nothing.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string macFileStem(const ZrnDevice& device) {
    const MacAddress mac = device.identity().deviceMac;
    // Six pairs of digits and five hyphens make 17 characters, plus the closing zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::optional<std::filesystem::path> exportPath(const ZrnDevice& device, const std::filesystem::path& folder,
                                                JobKind kind) {
    const std::string stem = macFileStem(device);
    switch (kind) {
        case JobKind::ConfigExport:
            return folder / (stem + "-config.ini");
        case JobKind::DiagnosticsExport:
            return folder / (stem + "-diagnostics");
        case JobKind::DeviceInfoExport:
            return folder / (stem + "-information.gz");
        default:
            return std::nullopt;
    }
}

Task<bool> httpLogin(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                     HttpClient* given) {
    const ClientFor client(device, web, stop, given);
    if (!client->clearLoginCookies()) co_return fail(device, status, *client, JobStatus::ClearCookieFailed);
    // A co_await stays a statement of its own: GCC 12 loses a chain awaited inside a condition.
    const bool nonce = co_await client->requestNonce();
    if (!nonce) co_return fail(device, status, *client, JobStatus::SecurityNumberFailed);
    if (client->webAnswer.size() < 10) co_return fail(device, status, *client, JobStatus::ReceiveFailed);
    if (!client->computeLoginHashes(device.login().user))
        co_return fail(device, status, *client, JobStatus::Md5Failed);
    const bool loggedIn = co_await client->login();
    if (!loggedIn) co_return fail(device, status, *client, JobStatus::DoLoginFailed);
    const bool live = co_await client->checkSession();
    if (!live) co_return fail(device, status, *client, JobStatus::SessionCheckFailed);
    co_return true;
}

Task<bool> httpLogout(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                      HttpClient* given) {
    const ClientFor client(device, web, stop, given);
    const bool loggedOut = co_await client->logout();
    if (loggedOut) co_return true;
    co_return fail(device, status, *client, JobStatus::LogoutFailed);
}

Task<bool> httpDownload(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                        std::filesystem::path localPath, JobKind kind, HttpClient* given) {
    const ClientFor client(device, web, stop, given);
    const bool downloaded = co_await client->download(localPath, kind);
    if (downloaded) co_return true;
    co_return fail(device, status, *client, JobStatus::Failed);
}

Task<bool> httpExport(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                      std::filesystem::path folder, JobKind kind, HttpClient* client) {
    const auto path = exportPath(device, folder, kind);
    if (!path) co_return false;
    co_return co_await httpDownload(device, status, web, stop, *path, kind, client);
}

Task<bool> httpImport(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                      std::filesystem::path file, JobKind kind, std::string requestPath,
                      std::string* conflicts, HttpClient* given) {
    const ClientFor own(device, web, stop, given);
    HttpClient& client = *own;
    const std::string confirmPath = "/ConfirmConfImp.asp?rndNum=" + client.tickText();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        status.set(JobStatus::FileNotFound);
        device.setLastError("open file failed", ec ? ec.value() : ENOENT);
        co_return false;
    }
    bool result = false;
    // Each step only after the one before went, each awaited as a statement of its own.
    const bool uploaded = co_await client.uploadFile(file, requestPath);
    bool updated = false;
    bool saved = false;
    bool restarted = false;
    if (uploaded && kind != JobKind::DiagnosticsImport) {
        const bool confirmed = co_await client.sendRequest("GET", device.currentIp(), confirmPath, "");
        updated = confirmed && client.webAnswer.find("(Updated)") != std::string::npos;
    }
    if (updated) saved = co_await client.saveConfiguration();
    if (saved) restarted = co_await client.restartDevice();
    if (!uploaded) {
        fail(device, status, client, JobStatus::Failed);
    } else if (kind == JobKind::DiagnosticsImport) {
        status.set(JobStatus::Success);
        result = true;
    } else if (!updated) {
        fail(device, status, client, JobStatus::Failed);
    } else if (!saved) {
        if (conflicts != nullptr) *conflicts = client.conflicts;
        fail(device, status, client, JobStatus::SaveConfigFailed);
    } else if (restarted) {
        status.set(JobStatus::Success);
        result = true;
    } else if (client.statusCode != 200) {
        fail(device, status, client, JobStatus::RestartFailed);
    } else {
        // The device restarts before its answer is complete.
        result = true;
    }
    client.clearLoginCookies();
    co_return result;
}

void parseDiagnosticStatus(ZrnDevice& device, const std::string& answer) {
    // Devices end the line with CR LF, LF or blanks, and some pad the fields.
    const auto trimmed = [](std::string_view field) {
        constexpr std::string_view kBlank = " \t\r\n";
        const auto begin = field.find_first_not_of(kBlank);
        if (begin == std::string_view::npos) return std::string();
        return std::string(field.substr(begin, field.find_last_not_of(kBlank) - begin + 1));
    };
    // "IDLE|3|4" splits into "IDLE", "3" and "4". The last field has no bar behind it and ends the
    // loop, so even an empty answer gives one field and fields[0] below exists.
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const auto bar = answer.find('|', from);
        fields.push_back(trimmed(std::string_view(answer).substr(
            from, bar == std::string::npos ? std::string::npos : bar - from)));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    device.updateWebRecord([&](WebRecord& web) {
        web.diagState = fields[0];
        // A count that is missing or not a plain number becomes 0, which gives the deletion loop
        // nothing to do.
        web.diagResultCount = fields.size() >= 2 ? decimal(fields[1]).value_or(0) : 0;
        if (fields.size() > 2) web.diagFirstResult = decimal(fields[2]).value_or(0);
    });
}

Task<bool> httpQueryDiagnosticStatus(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                                     std::stop_token stop) {
    // Each query is a round of its own, whatever the last one ended as.
    JobStatusCell round;
    HttpClient client(&device, web, stop);
    const bool loggedIn = co_await httpLogin(device, round, web, stop, &client);
    if (!loggedIn) {
        status.restart(round.get());
        co_return false;
    }
    JobStatus state = JobStatus::Failed;
    const bool answered =
        co_await client.sendRequest("GET", device.currentIp(), "/iw_protocol/diag/runscript_status_get", "");
    if (answered) {
        parseDiagnosticStatus(device, client.webAnswer);
        const std::string text = device.webRecord().diagState;
        if (text == "RUNNING") state = JobStatus::Running;
        if (text == "IDLE") state = JobStatus::Idle;
    }
    const bool loggedOut = co_await httpLogout(device, round, web, stop, &client);
    status.restart(loggedOut ? state : round.get());
    co_return loggedOut;
}

Task<bool> httpCancelDiagnostic(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                                std::stop_token stop) {
    JobStatusCell round;
    HttpClient client(&device, web, stop);
    const bool loggedIn = co_await httpLogin(device, round, web, stop, &client);
    if (!loggedIn) {
        status.restart(round.get());
        co_return false;
    }
    // A cancel the device takes while idle would pass for a script stopped: ask first.
    const bool asked =
        co_await client.sendRequest("GET", device.currentIp(), "/iw_protocol/diag/runscript_status_get", "");
    if (!asked) {
        device.setLastError(client.errorText, client.errorCode);
        status.restart(JobStatus::Failed);
        co_await httpLogout(device, round, web, stop, &client);
        co_return false;
    }
    parseDiagnosticStatus(device, client.webAnswer);
    if (const std::string state = device.webRecord().diagState; state != "RUNNING") {
        device.setLastError(std::string(kNoDiagnosticRunning) + " (the device reports " +
                                (state.empty() ? std::string("nothing") : state) + ")",
                            0);
        status.restart(JobStatus::Failed);
        co_await httpLogout(device, round, web, stop, &client);
        co_return false;
    }
    const bool cancelled =
        co_await client.sendRequest("GET", device.currentIp(), "/iw_protocol/diag/runscript_cancel", "");
    if (!cancelled) device.setLastError(client.errorText, client.errorCode);
    status.restart(cancelled ? JobStatus::Cancelled : JobStatus::Failed);
    co_await httpLogout(device, round, web, stop, &client);
    co_return cancelled;
}

Task<bool> httpDeleteDiagnosticResults(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                                       std::stop_token stop) {
    HttpClient client(&device, web, stop);
    const bool loggedIn = co_await httpLogin(device, status, web, stop, &client);
    if (!loggedIn) co_return false;
    bool deleted =
        co_await client.sendRequest("GET", device.currentIp(), "/iw_protocol/diag/runscript_status_get", "");
    bool tooMany = false;
    if (deleted) {
        parseDiagnosticStatus(device, client.webAnswer);
        const WebRecord record = device.webRecord();
        // As many as one export fetches: a device may name any count.
        const int count = std::min(record.diagResultCount, std::max(web.maxDiagResults, 0));
        for (int n = record.diagFirstResult; deleted && n < record.diagFirstResult + count; ++n) {
            deleted = co_await client.sendRequest(
                "GET", device.currentIp(),
                "/iw_protocol/diag/runscript_result_delete?file_name=" + std::to_string(n), "");
        }
        if (deleted && count < record.diagResultCount) {
            tooMany = true;
            client.setError("The device names " + std::to_string(record.diagResultCount) + " result files; " +
                                std::to_string(count) + " were deleted (setting [Web] maxDiagResults), " +
                                std::to_string(record.diagResultCount - count) + " stay on the device",
                            0);
        }
    }
    if (!deleted || tooMany) device.setLastError(client.errorText, client.errorCode);
    status.set(tooMany ? JobStatus::TooLarge : deleted ? JobStatus::Success : JobStatus::Failed);
    co_await httpLogout(device, status, web, stop, &client);
    co_return deleted && !tooMany;
}

std::string timeFormBody(const std::tm& local) {
    char body[256];
    // tm counts years from 1900 and months from 0, hence the two additions: 5 March 2024 has
    // tm_year 124 and tm_mon 2 and gives Year=2024&Month=3&Day=5. Values are not zero-padded, and
    // %%2F comes out as %2F, an encoded slash.
    std::snprintf(
        body, sizeof body,
        "Year=%d&Month=%d&Day=%d&Hour=%d&Minutes=%d&Seconds=%d&SetTime=Set+Time&bkpath=%%2Ftime_set.asp",
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return body;
}

Task<bool> httpSetTime(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                       std::string body, HttpClient* given) {
    const ClientFor client(device, web, stop, given);
    const bool set = co_await client->sendRequest("POST", device.currentIp(), "/forms/webSetBasicTime", body);
    if (set) {
        status.set(JobStatus::Success);
        co_return true;
    }
    fail(device, status, *client, JobStatus::Failed);
    client->clearLoginCookies();
    co_return false;
}

std::string diagnosticScriptPath(const std::filesystem::path& script, const std::string& tftpServer) {
    // Only the file name is sent, not its local folders: "/data/run.aes" becomes run.aes. Encoding
    // keeps a character such as & in a value from starting another query parameter.
    std::string path =
        "/iw_protocol/diag/runscript_set?file_name=" + percentEncode(script.filename().string());
    if (!tftpServer.empty()) path += "&tftp_server=" + percentEncode(tftpServer);
    return path;
}

Task<bool> runExportJob(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                        std::filesystem::path folder, JobKind kind) {
    status.set(JobStatus::Running);
    if (folder.empty()) {
        status.set(JobStatus::Failed);
        co_return false;
    }
    // One client for the whole job: its connection and TLS session serve every step.
    HttpClient client(&device, web, stop);
    const bool loggedIn = co_await httpLogin(device, status, web, stop, &client);
    if (!loggedIn) co_return false;
    const bool exported = co_await httpExport(device, status, web, stop, folder, kind, &client);
    if (!exported) co_return false;
    co_await httpLogout(device, status, web, stop, &client);
    status.set(JobStatus::Success);
    co_return true;
}

Task<bool> runImportJob(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop,
                        std::filesystem::path file, JobKind kind, std::string requestPath,
                        std::string* conflicts) {
    status.set(JobStatus::Running);
    if (file.empty()) {
        status.set(JobStatus::FileNotFound);
        co_return false;
    }
    HttpClient client(&device, web, stop);
    const bool loggedIn = co_await httpLogin(device, status, web, stop, &client);
    if (!loggedIn) co_return false;
    const bool imported =
        co_await httpImport(device, status, web, stop, file, kind, requestPath, conflicts, &client);
    if (!imported) co_return false;
    status.set(JobStatus::Success);
    co_return true;
}

Task<bool> runTimeSyncJob(ZrnDevice& device, JobStatusCell& status, WebServices& web, std::stop_token stop) {
    status.set(JobStatus::Running);
    HttpClient client(&device, web, stop);
    const bool loggedIn = co_await httpLogin(device, status, web, stop, &client);
    if (!loggedIn) co_return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    co_return co_await httpSetTime(device, status, web, stop, timeFormBody(local), &client);
}

Task<bool> runNetworkInfoQuery(ZrnDevice& device, JobStatusCell& status, WebServices& web,
                               std::stop_token stop) {
    if (!device.hasCapability(capability::kInterfaceDescription)) {
        device.setLastError(std::string(kNoNetworkDescription), 0);
        status.set(JobStatus::Failed);
        co_return false;
    }
    // A document from an earlier query must not pass for this one's.
    device.updateWebRecord([](WebRecord& record) {
        record.networkInfoDone = false;
        record.networkInfoText.clear();
        record.runningNetworkInfoText.clear();
    });
    status.set(JobStatus::Running);
    bool certificateChanged = false;
    {
        HttpClient client(&device, web, stop);
        const bool loggedIn = co_await httpLogin(device, status, web, stop, &client);
        if (!loggedIn) {
            certificateChanged = client.certificateChanged;
            client.clearLoginCookies();
        } else {
            const bool described = co_await client.getNetworkInfo();
            bool running = false;
            if (described) {
                device.updateWebRecord([&](WebRecord& record) { record.networkInfoText = client.webAnswer; });
                running = co_await client.getRunningNetworkInfo();
            }
            if (running) {
                device.updateWebRecord(
                    [&](WebRecord& record) { record.runningNetworkInfoText = client.webAnswer; });
            }
            if (client.errorCode != 0 || !client.errorText.empty())
                device.setLastError(client.errorText, client.errorCode);
            co_await client.logout();
        }
    }
    bool complete = false;
    device.updateWebRecord([&](WebRecord& record) {
        complete = !record.networkInfoText.empty() && !record.runningNetworkInfoText.empty();
        record.networkInfoDone = true;
    });
    status.set(complete             ? JobStatus::Success
               : certificateChanged ? JobStatus::CertificateChanged
                                    : JobStatus::Failed);
    co_return complete;
}

}  // namespace nimbrel
