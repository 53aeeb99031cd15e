#pragma once
// What every window gets: the engine services wired once in main (or by a test) and the login
// mode chosen at start-up. `manager` is the session's; the windows follow the devices and the
// jobs through `session`.

#include <filesystem>
#include <string>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/list/CommandEnabling.h"
#include "engine/settings/SettingsStore.h"

namespace nimbrel::gui {

class SessionEvents;

struct AppContext {
    SearchManager& manager;
    SessionEvents& session;
    Prompter& prompter;
    SettingsStore& store;
    std::filesystem::path dataFolder;
    LoginMode mode;
    std::string utilityPassword;
};

}  // namespace nimbrel::gui
