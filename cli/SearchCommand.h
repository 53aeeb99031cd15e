#pragma once

#include "cli/Arguments.h"
#include "cli/Context.h"
#include "engine/DeviceList.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::cli {

/// What a search looks for: every device, one address, or a range of addresses.
struct SearchTarget {
    SearchMode mode = SearchMode::Broadcast;
    std::string address;
    std::string rangeStart;
    std::string rangeEnd;
};

enum class OptionUse { NotASearchOption, Taken, Refused };

/// Takes `--ip ADDR`, `--range START END`, `--retry-count N` or `--retry-interval MS` when `word`
/// is one of them, for every command that searches. Refusals are reported on the error stream.
OptionUse takeSearchOption(Context& context, Arguments& args, const std::string& word, SearchTarget& target);
/// Takes `--retry-count N` or `--retry-interval MS`, for the commands that find named devices.
OptionUse takeRetryOption(Context& context, Arguments& args, const std::string& word);
/// Refuses (with a message) a single-address search of 255.255.255.255 or of the broadcast address
/// of a local network. True when refused.
bool refusesBroadcast(Context& context, const std::string& address);

/// Checks the target's addresses and hands a range to the search manager; reports a refusal with
/// its message and returns false.
bool prepareTarget(Context& context, const SearchTarget& target);

/// One search of `mode` with progress on a terminal (a range search needs the manager's target
/// list first); `target` is the address of a single-address search. It ends early once `enough`
/// (when given) holds. False when it could not run.
bool runSearch(Context& context, SearchMode mode, const std::string& target,
               const std::function<bool()>& enough = {});
/// The user interrupted the last search.
bool searchInterrupted();

/// A broadcast search with progress on a terminal, as the device commands do before they look
/// their targets up. Nothing when the search could not run or was interrupted.
std::optional<std::vector<DeviceRow>> searchForDevices(Context& context);

/// `search [--ip ADDR | --range START END] [--retry-count N] [--retry-interval MS] [--json | --csv]`
int runSearchCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
