#pragma once
// The question before a change to many devices at once (reboot, configuration import): the
// devices are listed, a terminal answers, a script says --yes.

#include <string>

#include "cli/Context.h"

namespace nimbrel::cli {

struct ChangeQuestion {
    std::string command;   // for the refusal: "reboot"
    std::string lead;      // the line above the devices: what is about to happen
    std::string question;  // asked on the terminal, as the desktop asks it
    bool yes = false;      // --yes: no question
};

/// kExitOk when the change may go ahead. Otherwise the reason is on the error stream and the exit
/// status is kExitUsage without a terminal on standard input (nobody can answer: the script must
/// say --yes), kExitFailed when the answer was no.
int confirmChange(const ChangeQuestion& ask, const Devices& devices);

}  // namespace nimbrel::cli
