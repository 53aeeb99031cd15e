#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "cli/DeviceOutput.h"
#include "engine/list/DeviceList.h"

namespace nimbrel::cli {

/// What a search looks for: every device, one address, or a range of addresses.
struct SearchTarget {
    SearchMode mode = SearchMode::Broadcast;
    std::string address;
    std::string rangeStart;
    std::string rangeEnd;
};

/// `--retry-count N` and `--retry-interval MS`, over the settings for this run.
struct RetryOptions {
    std::optional<int> count;
    std::optional<int> interval;
};
void addRetryOptions(CLI::App& command, RetryOptions& retry);
void applyRetryOptions(Context& context, const RetryOptions& retry);
/// `--ip ADDR`, `--range START END` and the retry options, for every command that searches.
void addSearchOptions(CLI::App& command, SearchTarget& target, RetryOptions& retry);
/// Refuses, while the command line is read, a range that the search would refuse.
void checkSearchOptions(const SearchTarget& target);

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

struct SearchOptions {
    SearchTarget target;
    RetryOptions retry;
    OutputFormat format = OutputFormat::Table;
};
/// `search [--ip ADDR | --range START END] [--retry-count N] [--retry-interval MS] [--json | --csv]`
void addSearchCommand(CLI::App& parent, Selection& selection);
int runSearchCommand(Context& context, const SearchOptions& options);

}  // namespace nimbrel::cli
