#include "service/serve/SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace nimbrel::service {

SystemdNotifier::SystemdNotifier() {
    std::uint64_t limit = 0;
    if (sd_watchdog_enabled(0, &limit) > 0 && limit > 0)
        aliveInterval_ =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(limit / 2));
}

void SystemdNotifier::ready(std::string_view status) const {
    // A status line ends at its first line break; the service's own text has none.
    const std::string message = "READY=1\nSTATUS=" + std::string(status.substr(0, status.find('\n')));
    sd_notify(0, message.c_str());
}

void SystemdNotifier::stopping() const {
    sd_notify(0, "STOPPING=1");
}

void SystemdNotifier::alive() const {
    sd_notify(0, "WATCHDOG=1");
}

}  // namespace nimbrel::service
