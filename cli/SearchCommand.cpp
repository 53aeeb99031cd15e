#include "cli/SearchCommand.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

#include "cli/DeviceOutput.h"
#include "engine/DeviceList.h"
#include "engine/DiscoveryController.h"
#include "engine/Messages.h"
#include "engine/SearchProgress.h"
#include "engine/TargetedSearch.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel::cli {

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted = true; }

struct SearchRequest {
    SearchTarget target;
    OutputFormat format = OutputFormat::Table;
};

bool readPositive(Arguments& args, const std::string& option, int& field) {
    const auto text = args.value();
    if (!text) {
        std::cerr << option << " needs a value\n";
        return false;
    }
    const auto value = parseInteger(*text);
    // The same rule as the options dialog: an integer other than 0. Negative counts would send a
    // single cycle and a negative interval means one second, so they are refused here as well.
    if (!value || *value <= 0 || *value > 1000000) {
        std::cerr << "'" << *text << "'" << messageText(msg::kIsNotValid) << '\n';
        return false;
    }
    field = static_cast<int>(*value);
    return true;
}

std::optional<SearchRequest> parse(Context& context, Arguments& args) {
    SearchRequest request;
    while (!args.done()) {
        const std::string word = args.take();
        const OptionUse use = takeSearchOption(context, args, word, request.target);
        if (use == OptionUse::Refused) return std::nullopt;
        if (use == OptionUse::Taken) continue;
        if (word == "--json") {
            request.format = OutputFormat::Json;
        } else if (word == "--csv") {
            request.format = OutputFormat::Csv;
        } else {
            std::cerr << "search: unknown option '" << word << "'\n";
            return std::nullopt;
        }
    }
    return request;
}

/// Ticks the progress rule until the last cycle has gone out, `enough` holds, or the user
/// interrupts.
void followProgress(SearchManager& manager, const Settings& settings, const std::function<bool()>& enough) {
    SearchProgress progress(manager, settings);
    progress.show();
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    const int total = manager.cycleLimit.load() + 1;
    while (!interrupted) {
        // Woken by each new device, so a search for named devices ends as soon as they answered.
        const auto tickDue = ChangeSignal::Clock::now() + std::chrono::milliseconds(progress.intervalMs());
        if (enough && manager.deviceChanges().waitUntil(enough, tickDue)) break;
        if (!enough) manager.deviceChanges().waitUntil([] { return false; }, tickDue);
        const auto tick = progress.tick();
        if (terminal) {
            std::cerr << "\rSearching: cycle " << std::min(manager.cyclesSent.load(), total) << " of " << total << ", "
                      << manager.deviceCount(manager.searchMode.load()) << " device(s) answered  [" << tick.position
                      << "%]   " << std::flush;
        }
        if (tick.finished) break;
    }
    if (terminal) std::cerr << "\r\033[K" << std::flush;
}

}  // namespace

bool runSearch(Context& context, SearchMode mode, const std::string& target, const std::function<bool()>& enough) {
    SearchManager& manager = *context.manager;
    DiscoveryController discovery(manager, context.prompter, context.settings);
    interrupted = false;
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    struct sigaction previous{};
    ::sigaction(SIGINT, &action, &previous);
    const bool started = discovery.startSearch(mode, target);
    if (started) {
        followProgress(manager, context.settings, enough);
        discovery.haltUdpServers();
    }
    ::sigaction(SIGINT, &previous, nullptr);
    return started;
}

bool searchInterrupted() { return interrupted; }

OptionUse takeSearchOption(Context& context, Arguments& args, const std::string& word, SearchTarget& target) {
    if (word == "--retry-count" || word == "--retry-interval") return takeRetryOption(context, args, word);
    if (word == "--ip") {
        const auto ip = args.value();
        if (!ip || target.mode != SearchMode::Broadcast) {
            std::cerr << "--ip needs one address and cannot be combined with --range\n";
            return OptionUse::Refused;
        }
        target.mode = SearchMode::SingleAddress;
        target.address = *ip;
    } else if (word == "--range") {
        const auto start = args.value();
        const auto end = args.value();
        if (!start || !end || target.mode != SearchMode::Broadcast) {
            std::cerr << "--range needs a start and an end address and cannot be combined with --ip\n";
            return OptionUse::Refused;
        }
        target.mode = SearchMode::AddressList;
        target.rangeStart = *start;
        target.rangeEnd = *end;
    } else {
        return OptionUse::NotASearchOption;
    }
    return OptionUse::Taken;
}

OptionUse takeRetryOption(Context& context, Arguments& args, const std::string& word) {
    if (word == "--retry-count") {
        if (!readPositive(args, word, context.settings.retryCount)) return OptionUse::Refused;
        // One retry option for every kind of search: a range search repeats by its own count.
        context.settings.multicastRetryCount = context.settings.retryCount;
    } else if (word == "--retry-interval") {
        if (!readPositive(args, word, context.settings.retryInterval)) return OptionUse::Refused;
    } else {
        return OptionUse::NotASearchOption;
    }
    return OptionUse::Taken;
}

bool prepareTarget(Context& context, const SearchTarget& target) {
    InputCheck check;
    if (target.mode == SearchMode::SingleAddress) {
        check = checkSingleAddress(target.address);
        if (check.ok() && refusesBroadcast(context, target.address)) return false;
    }
    if (target.mode == SearchMode::AddressList) check = checkRange(target.rangeStart, target.rangeEnd);
    if (!check.ok()) {
        std::cerr << messageText(check.message) << '\n';
        return false;
    }
    if (target.mode == SearchMode::AddressList) {
        context.manager->setTargetList(rangeTargets(target.rangeStart, target.rangeEnd));
    }
    return true;
}

bool refusesBroadcast(Context& context, const std::string& address) {
    SearchManager& manager = *context.manager;
    manager.refreshAddressTable();
    const auto ip = parseDottedIpv4(address);
    if (!ip || !isBroadcastAddress(*ip, manager.addressTable())) return false;
    std::cerr << address << " is a broadcast address: --ip searches one device; search without --ip to reach every device\n";
    return true;
}

std::optional<std::vector<DeviceRow>> searchForDevices(Context& context) {
    if (!runSearch(context, SearchMode::Broadcast, std::string()) || interrupted) return std::nullopt;
    return updateList(*context.manager, context.prompter);
}

int runSearchCommand(Context& context, Arguments& args) {
    const auto request = parse(context, args);
    if (!request) return kExitUsage;

    if (!prepareTarget(context, request->target)) return kExitUsage;
    SearchManager& manager = *context.manager;
    // A search for one address is done once that device answered.
    std::function<bool()> enough;
    if (request->target.mode == SearchMode::SingleAddress) {
        enough = [&manager] { return manager.deviceCount(SearchMode::SingleAddress) > 0; };
    }
    if (!runSearch(context, request->target.mode, request->target.address, enough)) return kExitFailed;

    const SearchMode mode = request->target.mode;
    if (const SearchEnd end = searchEnded(manager, mode, false); end.message != 0) {
        context.prompter.information(messageText(end.message), "Message");
    }
    const std::vector<DeviceRow> rows = finishSearch(manager, mode, context.prompter);
    printDevices(std::cout, rows, request->format);
    return interrupted ? 130 : kExitOk;
}

}  // namespace nimbrel::cli
