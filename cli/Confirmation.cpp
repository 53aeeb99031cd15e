#include "cli/Confirmation.h"

#include <unistd.h>

#include <iostream>

#include "cli/PasswordInput.h"
#include "engine/ShownText.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel::cli {

int confirmChange(const ChangeQuestion& ask, const Devices& devices) {
    if (ask.yes) return kExitOk;
    if (::isatty(STDIN_FILENO) == 0) {
        std::cerr << ask.command
                  << ": standard input is not a terminal, so nobody can confirm; nothing was done (give "
                     "--yes to go ahead without the question)\n";
        return kExitUsage;
    }
    std::cerr << ask.lead << " (" << devices.size() << " device(s)):\n";
    for (const DevicePtr& device : devices) {
        const DeviceIdentity id = device->identity();
        std::cerr << "  " << id.ipAddress << "  " << id.macText << "  " << shownText(id.modelName) << '\n';
    }
    std::cerr << std::flush;
    if (confirmOnTerminal(ask.question)) return kExitOk;
    std::cerr << ask.command << ": not confirmed; nothing was done\n";
    return kExitFailed;
}

}  // namespace nimbrel::cli
