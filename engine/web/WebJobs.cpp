#include "engine/web/WebJobs.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/jobs/JobStatus.h"
#include "engine/credentials/LoginTable.h"
#include "engine/device/ZrnDevice.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

namespace {

/// The client given, or one of the caller's own for the length of the call.
class ClientFor {
  public:
    ClientFor(ZrnDevice& device, WebServices& web, const std::stop_token& stop, HttpClient* given) {
        if (given == nullptr) own_ = std::make_unique<HttpClient>(&device, web, stop);
        client_ = given != nullptr ? given : own_.get();
    }
    HttpClient& operator*() const { return *client_; }
    HttpClient* operator->() const { return client_; }

  private:
    std::unique_ptr<HttpClient> own_;
    HttpClient* client_ = nullptr;
};

bool fail(ZrnDevice& device, const HttpClient& client, std::uint8_t status) {
    device.jobStatus = client.certificateChanged ? job_status::kCertificateChanged : status;
    device.setLastError(client.errorText, client.errorCode);
    return false;
}

std::optional<int> decimal(const std::string& text) {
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
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::optional<std::filesystem::path> exportPath(const ZrnDevice& device, const std::filesystem::path& folder,
                                                std::uint16_t jobType) {
    const std::string stem = macFileStem(device);
    switch (jobType) {
        case job_type::kConfigExport:
            return folder / (stem + "-config.ini");
        case job_type::kDiagnosticsExport:
            return folder / (stem + "-diagnostics");
        case job_type::kDeviceInfoExport:
            return folder / (stem + "-information.gz");
        default:
            return std::nullopt;
    }
}

bool httpLogin(ZrnDevice& device, WebServices& web, const std::stop_token& stop, HttpClient* given) {
    const ClientFor client(device, web, stop, given);
    if (!client->clearLoginCookies()) return fail(device, *client, job_status::kClearCookieFailed);
    if (!client->requestNonce()) return fail(device, *client, job_status::kSecurityNumberFailed);
    if (client->webAnswer.size() < 10) return fail(device, *client, job_status::kReceiveFailed);
    if (!client->computeLoginHashes(device.login().user))
        return fail(device, *client, job_status::kMd5Failed);
    if (!client->login()) return fail(device, *client, job_status::kDoLoginFailed);
    if (!client->checkSession()) return fail(device, *client, job_status::kSessionCheckFailed);
    return true;
}

bool httpLogout(ZrnDevice& device, WebServices& web, const std::stop_token& stop, HttpClient* given) {
    const ClientFor client(device, web, stop, given);
    if (client->logout()) return true;
    return fail(device, *client, job_status::kLogoutFailed);
}

bool httpDownload(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                  const std::filesystem::path& localPath, std::uint16_t jobType) {
    device.jobType = jobType;
    HttpClient client(&device, web, stop);
    if (client.download(localPath, jobType)) return true;
    return fail(device, client, job_status::kFailed);
}

bool httpExport(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                const std::filesystem::path& folder, std::uint16_t jobType) {
    device.jobType = jobType;
    const auto path = exportPath(device, folder, jobType);
    if (!path) return false;
    return httpDownload(device, web, stop, *path, jobType);
}

bool httpImport(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                const std::filesystem::path& file, std::uint16_t jobType, const std::string& requestPath,
                std::string* conflicts) {
    device.jobType = jobType;
    HttpClient client(&device, web, stop);
    const std::string confirmPath = "/ConfirmConfImp.asp?rndNum=" + client.tickText();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        device.jobStatus = job_status::kFileNotFound;
        device.setLastError("open file failed", ec ? ec.value() : ENOENT);
        return false;
    }
    bool result = false;
    if (!client.uploadFile(file, requestPath)) {
        fail(device, client, job_status::kFailed);
    } else if (jobType == job_type::kDiagnosticsImport) {
        device.jobStatus = job_status::kSuccess;
        result = true;
    } else if (!client.sendRequest("GET", device.currentIp(), confirmPath, "") ||
               client.webAnswer.find("(Updated)") == std::string::npos) {
        fail(device, client, job_status::kFailed);
    } else if (!client.saveConfiguration()) {
        if (conflicts != nullptr) *conflicts = client.conflicts;
        fail(device, client, job_status::kSaveConfigFailed);
    } else if (client.restartDevice()) {
        device.jobStatus = job_status::kSuccess;
        result = true;
    } else if (client.statusCode != 200) {
        fail(device, client, job_status::kRestartFailed);
    } else {
        // The device restarts before its answer is complete.
        result = true;
    }
    client.clearLoginCookies();
    return result;
}

void parseDiagnosticStatus(ZrnDevice& device, const std::string& answer) {
    // Devices end the line with CR LF, LF or blanks, and some pad the fields.
    const auto trimmed = [](std::string_view field) {
        constexpr std::string_view kBlank = " \t\r\n";
        const auto begin = field.find_first_not_of(kBlank);
        if (begin == std::string_view::npos) return std::string();
        return std::string(field.substr(begin, field.find_last_not_of(kBlank) - begin + 1));
    };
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
        web.diagResultCount = fields.size() >= 2 ? decimal(fields[1]).value_or(0) : 0;
        if (fields.size() > 2) web.diagFirstResult = decimal(fields[2]).value_or(0);
    });
}

bool httpQueryDiagnosticStatus(ZrnDevice& device, WebServices& web, const std::stop_token& stop) {
    HttpClient client(&device, web, stop);
    if (!httpLogin(device, web, stop, &client)) return false;
    device.jobStatus = job_status::kFailed;
    if (client.sendRequest("GET", device.currentIp(), "/iw_protocol/diag/runscript_status_get", "")) {
        parseDiagnosticStatus(device, client.webAnswer);
        const std::string state = device.webRecord().diagState;
        if (state == "RUNNING") device.jobStatus = job_status::kRunning;
        if (state == "IDLE") device.jobStatus = job_status::kIdle;
    }
    return httpLogout(device, web, stop, &client);
}

bool httpCancelDiagnostic(ZrnDevice& device, WebServices& web, const std::stop_token& stop) {
    HttpClient client(&device, web, stop);
    if (!httpLogin(device, web, stop, &client)) return false;
    const bool cancelled =
        client.sendRequest("GET", device.currentIp(), "/iw_protocol/diag/runscript_cancel", "");
    device.jobStatus = cancelled ? job_status::kIdle : job_status::kFailed;
    httpLogout(device, web, stop, &client);
    return cancelled;
}

bool httpDeleteDiagnosticResults(ZrnDevice& device, WebServices& web, const std::stop_token& stop) {
    HttpClient client(&device, web, stop);
    if (!httpLogin(device, web, stop, &client)) return false;
    bool deleted =
        client.sendRequest("GET", device.currentIp(), "/iw_protocol/diag/runscript_status_get", "");
    if (deleted) {
        parseDiagnosticStatus(device, client.webAnswer);
        const WebRecord record = device.webRecord();
        for (int n = record.diagFirstResult; deleted && n < record.diagFirstResult + record.diagResultCount;
             ++n) {
            deleted = client.sendRequest(
                "GET", device.currentIp(),
                "/iw_protocol/diag/runscript_result_delete?file_name=" + std::to_string(n), "");
        }
    }
    if (!deleted) device.setLastError(client.errorText, client.errorCode);
    device.jobStatus = deleted ? job_status::kSuccess : job_status::kFailed;
    httpLogout(device, web, stop, &client);
    return deleted;
}

std::string timeFormBody(const std::tm& local) {
    char body[256];
    std::snprintf(
        body, sizeof body,
        "Year=%d&Month=%d&Day=%d&Hour=%d&Minutes=%d&Seconds=%d&SetTime=Set+Time&bkpath=%%2Ftime_set.asp",
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return body;
}

bool httpSetTime(ZrnDevice& device, WebServices& web, const std::stop_token& stop, const std::string& body) {
    HttpClient client(&device, web, stop);
    if (client.sendRequest("POST", device.currentIp(), "/forms/webSetBasicTime", body)) {
        device.jobStatus = job_status::kSuccess;
        return true;
    }
    fail(device, client, job_status::kFailed);
    client.clearLoginCookies();
    return false;
}

std::string diagnosticScriptPath(ZrnDevice& device, const std::filesystem::path& script) {
    std::string path =
        "/iw_protocol/diag/runscript_set?file_name=" + percentEncode(script.filename().string());
    std::string tftp;
    device.updateWebRecord([&](WebRecord& web) { tftp = std::exchange(web.tftpServer, std::string()); });
    if (!tftp.empty()) path += "&tftp_server=" + percentEncode(tftp);
    return path;
}

bool runExportJob(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                  const std::filesystem::path& folder, std::uint16_t jobType) {
    device.jobStatus = job_status::kRunning;
    if (folder.empty()) {
        device.jobStatus = job_status::kFailed;
        return false;
    }
    if (!httpLogin(device, web, stop)) return false;
    if (!httpExport(device, web, stop, folder, jobType)) return false;
    httpLogout(device, web, stop);
    device.updateWebRecord([&](WebRecord& record) { record.savedJobStatus = device.jobStatus; });
    device.jobStatus = job_status::kSuccess;
    return true;
}

bool runImportJob(ZrnDevice& device, WebServices& web, const std::stop_token& stop,
                  const std::filesystem::path& file, std::uint16_t jobType, const std::string& requestPath,
                  std::string* conflicts) {
    device.jobStatus = job_status::kRunning;
    if (file.empty()) {
        device.jobStatus = job_status::kFileNotFound;
        return false;
    }
    if (!httpLogin(device, web, stop)) return false;
    if (!httpImport(device, web, stop, file, jobType, requestPath, conflicts)) return false;
    device.jobStatus = job_status::kSuccess;
    return true;
}

bool runTimeSyncJob(ZrnDevice& device, WebServices& web, const std::stop_token& stop) {
    device.jobStatus = job_status::kRunning;
    if (!httpLogin(device, web, stop)) return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return httpSetTime(device, web, stop, timeFormBody(local));
}

bool runNetworkInfoQuery(ZrnDevice& device, WebServices& web, const std::stop_token& stop) {
    if (!device.hasCapability(capability::kInterfaceDescription)) {
        device.jobStatus = job_status::kFailed;
        return false;
    }
    // A document from an earlier query must not pass for this one's.
    device.updateWebRecord([](WebRecord& record) {
        record.networkInfoDone = false;
        record.networkInfoText.clear();
        record.runningNetworkInfoText.clear();
    });
    device.jobStatus = job_status::kRunning;
    bool certificateChanged = false;
    {
        HttpClient client(&device, web, stop);
        if (!httpLogin(device, web, stop, &client)) {
            certificateChanged = client.certificateChanged;
            client.clearLoginCookies();
        } else {
            if (client.getNetworkInfo()) {
                device.updateWebRecord([&](WebRecord& record) { record.networkInfoText = client.webAnswer; });
                if (client.getRunningNetworkInfo()) {
                    device.updateWebRecord(
                        [&](WebRecord& record) { record.runningNetworkInfoText = client.webAnswer; });
                }
            }
            if (client.errorCode != 0 || !client.errorText.empty())
                device.setLastError(client.errorText, client.errorCode);
            client.logout();
        }
    }
    bool complete = false;
    device.updateWebRecord([&](WebRecord& record) {
        complete = !record.networkInfoText.empty() && !record.runningNetworkInfoText.empty();
        record.networkInfoDone = true;
    });
    device.jobStatus = complete             ? job_status::kSuccess
                       : certificateChanged ? job_status::kCertificateChanged
                                            : job_status::kFailed;
    return complete;
}

}  // namespace nimbrel
