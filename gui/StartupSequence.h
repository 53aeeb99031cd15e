#pragma once
// The login that precedes the main window: the first-run password, then the choice of mode.

#include "gui/AppContext.h"

namespace nimbrel::gui {

/// Runs the password creation when no usable key.dat exists, then the login dialog. True when
/// the program goes on; the context then holds the login mode and the utility password.
bool runStartupSequence(AppContext& context);

}  // namespace nimbrel::gui
