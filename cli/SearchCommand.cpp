#include "cli/SearchCommand.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>

#include "cli/DeviceOutput.h"
#include "cli/InterruptWatch.h"
#include "engine/Messages.h"
#include "engine/discovery/SearchRun.h"
#include "engine/discovery/TargetedSearch.h"
#include "engine/list/DeviceList.h"
#include "engine/settings/OptionsRules.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel::cli {

namespace {

// Describes the latest runSearch: each run overwrites it, so it has to be read before another
// search starts.
std::atomic<bool> interrupted{false};

}  // namespace

bool runSearch(Context& context, SearchMode mode, const std::string& target,
               const std::function<bool()>& enough) {
    SearchManager& manager = *context.manager;
    SearchRun search(manager, context.prompter, context.settings);
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    bool started = false;
    {
        const InterruptWatch watch([&search] { search.cancel(); });
        started = search.run(mode, target, enough, [&](const SearchRun::Progress& progress) {
            if (!terminal) return;
            // The search window's own words first, so both faces count the same way: the first
            // request and then "Retry count" more.
            std::cerr << "\rSearching (" << progress.parameterText << "): request " << progress.request
                      << " of " << progress.requests << ", " << progress.answered << " device(s) answered  ["
                      << progress.position << "%]   " << std::flush;
        });
        interrupted = watch.pressed();
    }
    if (terminal) std::cerr << "\r\033[K" << std::flush;
    if (started) {
        for (const std::string& notice : searchNotices(manager)) std::cerr << notice << '\n';
    }
    return started;
}

// Meaningful after a runSearch; false until the first one.
bool searchInterrupted() {
    return interrupted;
}

void addRetryOptions(CLI::App& command, RetryOptions& retry) {
    // The ranges of the options dialog and the settings file: a million cycles would hold a search
    // for days, and a count or interval of zero or below would end it at once.
    const OptionRange count = optionRange(OptionField::RetryCount);
    const OptionRange interval = optionRange(OptionField::RetryInterval);
    // Help text and check take their limits from the same OptionRange, so the two cannot disagree.
    command
        .add_option("--retry-count", retry.count,
                    "how many times the search request is sent (" + std::to_string(count.min) + " to " +
                        std::to_string(count.max) + "; default: the setting cnt)")
        ->type_name("N")
        ->check(numberIn(count.min, count.max));
    command
        .add_option("--retry-interval", retry.interval,
                    "milliseconds between two requests, taken in whole seconds (" +
                        std::to_string(interval.min) + " to " + std::to_string(interval.max) +
                        "; default: the setting rty)")
        ->type_name("MS")
        ->check(numberIn(interval.min, interval.max, interval.unit));
}

void applyRetryOptions(Context& context, const RetryOptions& retry) {
    // Tests whether the option was given, not its value. Left out, the count already in the
    // settings stays.
    if (retry.count) {
        context.settings.retryCount = *retry.count;
        // One retry option for every kind of search: a range search repeats by its own count.
        context.settings.multicastRetryCount = *retry.count;
    }
    if (retry.interval) context.settings.retryInterval = *retry.interval;
}

// `target` and `retry` are filled through references during parsing, so both must live until then.
// With neither --ip nor --range, target.mode stays as the caller left it.
void addSearchOptions(CLI::App& command, SearchTarget& target, RetryOptions& retry) {
    CLI::Option* ip = command
                          .add_option_function<std::string>(
                              "--ip",
                              [&target](const std::string& address) {
                                  // Mode and address are set together, so choosing SingleAddress
                                  // also supplies the address to search.
                                  target.mode = SearchMode::SingleAddress;
                                  target.address = address;
                              },
                              "searches this one address (a broadcast address is refused)")
                          ->type_name("ADDR")
                          ->check(ipv4Address());
    CLI::Option* range = command
                             .add_option_function<std::pair<std::string, std::string>>(
                                 "--range",
                                 [&target](const std::pair<std::string, std::string>& range) {
                                     target.mode = SearchMode::AddressList;
                                     target.rangeStart = range.first;
                                     target.rangeEnd = range.second;
                                 },
                                 "searches every address from START to END, inside one class C network")
                             ->type_name("START END");
    // Both options write target.mode, so given together the one handled last would win; CLI11
    // reports the pair as an error instead.
    ip->excludes(range);
    addRetryOptions(command, retry);
}

// Checks the two ends of a range against each other, which parsing the option does not do. Other
// modes have no pair to compare.
void checkSearchOptions(const SearchTarget& target) {
    if (target.mode != SearchMode::AddressList) return;
    const InputCheck check = checkRange(target.rangeStart, target.rangeEnd);
    if (!check.ok()) refuse("--range: " + std::string(messageText(check.message)));
}

// Prints the reason before it returns false, so the caller just picks the exit status. It must run
// before runSearch, which is given no range and depends on the target list stored here.
bool prepareTarget(Context& context, const SearchTarget& target) {
    InputCheck check;
    if (target.mode == SearchMode::SingleAddress) {
        check = checkSingleAddress(target.address);
        // Tested on an address that has passed the check above. refusesBroadcast prints its own
        // message, hence the direct return.
        if (check.ok() && refusesBroadcast(context, target.address)) return false;
    }
    if (target.mode == SearchMode::AddressList) check = checkRange(target.rangeStart, target.rangeEnd);
    if (!check.ok()) {
        std::cerr << messageText(check.message) << '\n';
        return false;
    }
    // The range is expanded into its targets after both ends passed the check.
    if (target.mode == SearchMode::AddressList) {
        context.manager->setTargetList(rangeTargets(target.rangeStart, target.rangeEnd));
    }
    return true;
}

bool refusesBroadcast(Context& context, const std::string& address) {
    SearchManager& manager = *context.manager;
    // An address ending in .255 is the broadcast address of a /24 network but can be an ordinary
    // host in a wider one. The answer depends on the local networks, so the table is refreshed
    // before the test.
    manager.refreshAddressTable();
    const auto ip = parseDottedIpv4(address);
    // Text that does not parse gives false: it is no broadcast address, and its form is for the
    // caller to check.
    if (!ip || !isBroadcastAddress(*ip, manager.addressTable())) return false;
    std::cerr
        << address
        << " is a broadcast address: --ip searches one device; search without --ip to reach every device\n";
    return true;
}

std::optional<std::vector<DeviceRow>> searchForDevices(Context& context) {
    // `interrupted` is evaluated after runSearch has set it, as || goes from left to right. An
    // interrupted search gives nothing here, unlike runSearchCommand, which prints the rows it
    // has.
    if (!runSearch(context, SearchMode::Broadcast, std::string()) || interrupted) return std::nullopt;
    return updateList(*context.manager, context.prompter);
}

void addSearchCommand(CLI::App& parent, Selection& selection) {
    // The flag callbacks below hold copies of this pointer, so the options live on after this
    // function returns.
    auto options = std::make_shared<SearchOptions>();
    CLI::App* command = addCommand<SearchOptions>(
        parent, selection, "search",
        "Finds the devices on the local networks: by broadcast, at one address, or over an address range "
        "inside one class C network. Needs no utility password.",
        Access::SearchOnly, options, runSearchCommand,
        [](const SearchOptions& o) { checkSearchOptions(o.target); });
    addSearchOptions(*command, options->target, options->retry);
    CLI::Option* json = command->add_flag_callback(
        "--json", [options] { options->format = OutputFormat::Json; }, "prints the devices as JSON");
    CLI::Option* csv = command->add_flag_callback(
        "--csv", [options] { options->format = OutputFormat::Csv; }, "prints the devices as CSV");
    // Both flags write the same format field, so asking for both is an error.
    json->excludes(csv);
}

int runSearchCommand(Context& context, const SearchOptions& options) {
    // Comes before the search, because runSearch builds it from these settings.
    applyRetryOptions(context, options.retry);
    const SearchOptions* request = &options;

    if (!prepareTarget(context, request->target)) return kExitUsage;
    SearchManager& manager = *context.manager;
    // A search for one address is done once that device answered.
    std::function<bool()> enough;
    // In the other modes `enough` stays empty, since one answer does not mean that the remaining
    // devices have been heard.
    if (request->target.mode == SearchMode::SingleAddress) {
        enough = [&manager] { return manager.deviceCount(SearchMode::SingleAddress) > 0; };
    }
    // kExitFailed here means that the search did not start, not that no device answered.
    if (!runSearch(context, request->target.mode, request->target.address, enough)) return kExitFailed;

    const SearchMode mode = request->target.mode;
    // A message number of 0 means there is nothing to tell the user.
    if (const SearchEnd end = searchEnded(manager, mode, false); end.message != 0) {
        context.prompter.information(messageText(end.message), "Message");
    }
    const std::vector<DeviceRow> rows = finishSearch(manager, mode, context.prompter);
    printDevices(std::cout, rows, request->format);
    // Rows found before a Ctrl-C are printed all the same; the status then tells a script that the
    // list may be incomplete. An empty list without Ctrl-C still gives kExitOk.
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace nimbrel::cli
