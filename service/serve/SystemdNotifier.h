#pragma once
// The service's word to systemd under `Type=notify`: ready once it listens, alive at the watchdog's
// pace, stopping when told to. Outside systemd (no NOTIFY_SOCKET) every call does nothing.

#include <chrono>
#include <optional>
#include <string_view>

namespace nimbrel::service {

class SystemdNotifier {
  public:
    /// Reads the watchdog's setting (WATCHDOG_USEC) once.
    SystemdNotifier();

    void ready(std::string_view status) const;
    void stopping() const;
    void alive() const;
    /// How often `alive` is due (half the watchdog's limit); nothing when no watchdog is set.
    std::optional<std::chrono::milliseconds> aliveInterval() const { return aliveInterval_; }

  private:
    std::optional<std::chrono::milliseconds> aliveInterval_;
};

}  // namespace nimbrel::service
