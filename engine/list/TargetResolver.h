#pragma once
// Finds the devices a command names by IP address or MAC text, for every command that takes
// devices: the named addresses on a local network are asked directly, whatever did not answer
// is looked for by a broadcast search, and each name that found nothing is reported with why.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/discovery/SearchRun.h"

namespace nimbrel {

/// The steps of one look-up, in the order they run.
enum class LookupPhase {
    DirectAsk,        // the named addresses asked directly
    BroadcastSearch,  // a broadcast search for the devices still missing
};

/// Where the whole look-up stands: the running step and the share of all its steps.
struct LookupProgress {
    LookupPhase phase = LookupPhase::DirectAsk;
    int step = 1;                // 1-based, of `steps`
    int steps = 1;               // the steps planned: the direct ask is followed by a search only when needed
    int percent = 0;             // 0..100 over all planned steps
    std::size_t wanted = 0;      // named devices
    std::size_t found = 0;       // of them, listed so far
    SearchRun::Progress search;  // the running step's own search
};

/// A named device that was not found, and why.
struct MissingTarget {
    std::string target;
    std::string reason;
};

struct TargetLookup {
    enum class Outcome {
        Done,          // every name looked for; see `missing`
        Refused,       // a name is a broadcast address; nothing was sent
        SearchFailed,  // a search could not run (the user was told why)
        Cancelled,     // stopped by `cancel`
    };
    Outcome outcome = Outcome::Done;
    std::string refusedTarget;        // the broadcast address, when refused
    Devices devices;                  // found, in the order named, each once
    std::vector<DevicePtr> byTarget;  // one per name, null where nothing answered
    std::vector<MissingTarget> missing;
};

class TargetResolver {
  public:
    TargetResolver(SearchManager& manager, Prompter& prompter, const Settings& settings);

    /// Reported at the start of each step and after every tick of its search.
    void onProgress(std::function<void(const LookupProgress&)> callback) {
        onProgress_ = std::move(callback);
    }

    /// Looks every target up (a dotted IPv4 address or a MAC address as the search lists it, any
    /// case). A broadcast address among them is refused before anything is sent: asking it
    /// "directly" would reach every device on its network.
    TargetLookup resolve(const std::vector<std::string>& targets);

    /// Ends the look-up at once; any thread.
    void cancel() { search_.cancel(); }

    /// The reason given for a named device that did not answer.
    static constexpr const char* kNoAnswer = "no such device answered";

  private:
    SearchManager& manager_;
    SearchRun search_;
    Prompter& prompter_;
    std::function<void(const LookupProgress&)> onProgress_;
};

/// A name of a device matches its address or its MAC text in any case.
bool namesDevice(const DeviceIdentity& id, const std::string& target);

}  // namespace nimbrel
