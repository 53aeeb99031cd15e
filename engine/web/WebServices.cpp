#include "engine/web/WebServices.h"

#include "protocol/http/CurlTransport.h"

namespace nimbrel {

WebServices::WebServices(const Settings& settings, std::unique_ptr<HttpTransport> t)
    : transport(std::move(t)),
      agentName(settings.webAgentName),
      defaultDevicePassword(settings.defaultDevicePassword),
      tick([] {
          const auto now = std::chrono::steady_clock::now().time_since_epoch();
          return static_cast<std::uint32_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
      }),
      maxConfigBytes(static_cast<std::uint64_t>(settings.maxConfigSize)),
      maxInfoBytes(static_cast<std::uint64_t>(settings.maxInfoSize)),
      maxDiagResultBytes(static_cast<std::uint64_t>(settings.maxDiagResultSize)),
      maxDiagResults(settings.maxDiagResults),
      requestDeadline(std::chrono::seconds(settings.requestTimeout)) {}

std::unique_ptr<WebServices> makeWebServices(const Settings& settings,
                                             const std::filesystem::path& dataFolder) {
    auto web = std::make_unique<WebServices>(settings, std::make_unique<CurlTransport>());
    // Without this step pins stays null and certificates go unchecked.
    web->pins = std::make_unique<CertificatePins>(dataFolder / kCertificateFileName);
    return web;
}

}  // namespace nimbrel
