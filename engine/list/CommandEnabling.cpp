#include "engine/list/CommandEnabling.h"

namespace nimbrel {

namespace {

void setDeviceCommands(CommandStates& s, bool on) {
    s.upgrade = s.assignIp = s.config = s.importConfig = s.exportConfig = s.syncTime = s.troubleshooting =
        s.reboot = on;
}

}  // namespace

CommandStates enableCommands(const std::vector<SelectedRow>& selected, LoginMode mode,
                             const CommandStates& previous) {
    CommandStates s = previous;
    if (selected.empty()) {
        setDeviceCommands(s, false);
        s.locate = s.web = s.telnet = s.refresh = s.refreshAll = false;
    } else if (selected.size() == 1) {
        if (selected.front().device) {
            const bool e = !selected.front().device->locked;
            setDeviceCommands(s, e);
            s.locate = s.refresh = e;
            s.web = s.telnet = true;
        }
    } else {
        // Devices of several kinds may share a job as long as none is locked: the walk ends at the
        // first locked device or at the first one of another kind, whichever comes first.
        bool e = true;
        std::optional<std::uint16_t> firstFlags;
        for (const SelectedRow& row : selected) {
            if (!row.device) continue;
            if (row.device->locked) {
                e = false;
                break;
            }
            if (!firstFlags) {
                firstFlags = row.device->capabilityFlags;
            } else if (*firstFlags != row.device->capabilityFlags) {
                break;
            }
        }
        setDeviceCommands(s, e);
        s.refreshAll = e;
        s.refresh = s.web = s.telnet = s.locate = false;
    }

    // Unlock follows the first selected row; a row without a record leaves it as it was.
    if (selected.empty()) {
        s.unlock = false;
    } else if (selected.front().device) {
        s.unlock = selected.front().device->locked && !mode.searchOnly;
    }

    // Without the management login the options and reboot stay off whatever is selected.
    s.options = mode.managementLoggedIn;
    if (!mode.managementLoggedIn) s.reboot = false;
    return s;
}

}  // namespace nimbrel
