#pragma once
// Where a watch's searches come from: on the connection loop, one search at a time, its progress
// as it goes and what it found at its end. The engine's own runs the discovery search
// (SearchWatchSource); tests script one on a simulated clock.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/DiscoveryFailure.h"
#include "engine/discovery/SearchDriver.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

class WatchSource {
  public:
    struct Found {
        DiscoveryFailure failure = DiscoveryFailure::None;  // the search did not run when not None
        int failureError = 0;
        std::vector<DeviceIdentity> devices;  // the search's registry, in registry order
        std::vector<MacClash> clashes;        // MAC addresses that answered from several addresses
        std::uint64_t refused = 0;            // answers a full registry turned away
        std::uint64_t malformed = 0;          // answers dropped as malformed
    };
    using ProgressCallback = std::function<void(const SearchDriver::Progress&)>;
    using DoneCallback = std::function<void(Found)>;

    virtual ~WatchSource() = default;
    /// Starts one search; `done` is called once, at its end, possibly before this returns.
    virtual void begin(ProgressCallback onProgress, DoneCallback done) = 0;
    /// Ends a running search at once; its `done` is not called.
    virtual void cancel() = 0;
};

}  // namespace nimbrel
