#pragma once
// A non-blocking TCP listener on every address of the simulator's namespace.

#include <cstdint>

#include "platform/UniqueFd.h"

namespace nimbrel::devsim {

/// Throws std::system_error naming the step that failed.
UniqueFd openTcpListener(std::uint16_t port, int backlog);

}  // namespace nimbrel::devsim
