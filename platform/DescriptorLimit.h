#pragma once
// The process's descriptor limit: a socket per device talked to at once would hit the usual soft
// limit of 1024 far below the fleets the programs serve.

namespace nimbrel {

/// Raises the soft RLIMIT_NOFILE to the hard limit; nothing changes when that fails.
void raiseDescriptorLimit();

}  // namespace nimbrel
