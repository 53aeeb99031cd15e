#pragma once
// What every window gets: the engine services wired once in main (or by a test) and the login
// mode chosen at start-up.

#include <filesystem>
#include <string>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/list/CommandEnabling.h"
#include "engine/settings/SettingsStore.h"

namespace nimbrel::gui {

struct AppContext {
    SearchManager& manager;
    Prompter& prompter;
    SettingsStore& store;
    std::filesystem::path dataFolder;
    LoginMode mode;
    std::string utilityPassword;
};

}  // namespace nimbrel::gui
