#pragma once

#include <chrono>

namespace nimbrel {

/// How long an upgrade waits for the devices.
struct UpgradeWaits {
    std::chrono::seconds answerWait{10};  // con_t
    std::chrono::seconds totalWait{500};  // upg_t
    /// How long rebooted devices get before the search that finds them again.
    std::chrono::seconds rebootWait{45};
};

}  // namespace nimbrel
