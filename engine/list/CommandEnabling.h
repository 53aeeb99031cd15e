#pragma once
// Which main-window commands the current selection and login mode allow. The desktop program
// applies the result to its toolbar, menus and pop-up menu after every selection change.

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

/// One selected row of the device list, in list order; `device` is empty for a row whose record
/// is gone.
struct SelectedRow {
    struct Device {
        bool locked = true;
        std::uint16_t capabilityFlags = 0;
    };
    std::optional<Device> device;
};

struct CommandStates {
    bool upgrade = true;
    bool assignIp = true;
    bool locate = true;
    bool web = true;
    bool telnet = true;
    bool refresh = true;
    bool refreshAll = true;
    bool config = true;  // both configuration menus
    bool importConfig = true;
    bool exportConfig = true;
    bool syncTime = true;
    bool troubleshooting = true;
    bool reboot = true;
    bool unlock = false;
    // Tools options and the manage button.
    bool options = true;
    bool operator==(const CommandStates&) const = default;
};

struct LoginMode {
    bool searchOnly = false;
    bool managementLoggedIn = false;
};

/// The states after a selection change. `previous` carries the states a rule leaves unchanged
/// (Refresh All with one device selected; everything for a single row without a record).
CommandStates enableCommands(const std::vector<SelectedRow>& selected, LoginMode mode,
                             const CommandStates& previous);

}  // namespace nimbrel
