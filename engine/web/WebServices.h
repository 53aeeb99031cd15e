#pragma once
// What every web conversation of a face shares: the transport, the in-memory login cookies of
// every device, the agent name and default device password from the settings, and the clock that
// makes the cache-defeating numbers, and the record of each device's certificate. A face owns one
// and hands it to its web jobs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/settings/Settings.h"
#include "engine/web/CertificatePins.h"
#include "platform/SideThread.h"
#include "protocol/http/CookieJar.h"
#include "protocol/http/HttpTransport.h"

namespace nimbrel {

struct WebServices {
    explicit WebServices(const Settings& settings, std::unique_ptr<HttpTransport> transport);

    std::unique_ptr<HttpTransport> transport;
    CookieJar cookies;
    std::string agentName;
    std::string defaultDevicePassword;
    /// Milliseconds of the monotonic clock as a 32-bit number.
    std::function<std::uint32_t()> tick;
    /// The pause before a download the device is still preparing is asked for again.
    std::chrono::milliseconds preparingPause{5000};
    /// How often such a download is asked for at most.
    int preparingAttempts = 60;
    /// The most bytes each kind of file may hold; a longer answer fails the download.
    std::uint64_t maxConfigBytes;
    std::uint64_t maxInfoBytes;
    std::uint64_t maxDiagResultBytes;
    /// The most result files one diagnostics export fetches; the rest stay on the device.
    int maxDiagResults;
    /// One request, connect to last byte, ends by then.
    std::chrono::milliseconds requestDeadline;
    /// Every device connection's certificate is checked against it; null: none is.
    std::unique_ptr<CertificatePins> pins;
    /// Where a web job on the connection loop makes its blocking calls (a download's file created
    /// and synced to disk, a device's path pinned), so the loop never waits for the disk or the
    /// kernel's routing lock. Last: it goes first.
    SideThread sideCalls;
};

/// A face's web services over libcurl, with the certificate record of the data folder.
std::unique_ptr<WebServices> makeWebServices(const Settings& settings,
                                             const std::filesystem::path& dataFolder);

}  // namespace nimbrel
