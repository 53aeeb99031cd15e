#include "cli/WatchCommand.h"

#include <json/json.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>

#include "cli/InterruptWatch.h"
#include "engine/Messages.h"
#include "engine/ShownText.h"
#include "engine/discovery/SearchProgress.h"
#include "engine/list/DeviceList.h"
#include "engine/session/SessionHandle.h"
#include "platform/WakeFd.h"

namespace nimbrel::cli {

namespace {

std::string timeText(std::time_t now, bool utc) {
    std::tm parts{};
    if (utc) {
        ::gmtime_r(&now, &parts);
    } else {
        ::localtime_r(&now, &parts);
    }
    // The longer form, the UTC one, needs 20 characters and the closing null, so 32 is enough.
    char text[32];
    std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

Json::Value entryJson(const std::string& address, const std::string& mask, const std::string& model,
                      const std::string& firmware, const std::string& interface) {
    Json::Value value(Json::objectValue);
    value["address"] = address;
    value["mask"] = mask;
    value["model"] = model;
    value["firmware"] = firmware;
    value["interface"] = interface;
    return value;
}

Json::Value entryJson(const FleetEntry& e) {
    return entryJson(e.address, e.mask, e.model, e.firmware, e.interface);
}

std::string spanText(std::int64_t seconds) {
    const auto count = [](std::int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    if (seconds >= 86400) return count(seconds / 86400, "day");
    if (seconds >= 3600) return count(seconds / 3600, "hour");
    return count(seconds, "second");
}

/// Prints a watch's events as they come: the device events on standard output, a line each (or
/// a JSON object each), the search's progress and notices on standard error.
class WatchPrinter {
  public:
    WatchPrinter(JobId job, const WatchOptions& options)
        : job_(job), options_(options), terminal_(::isatty(STDERR_FILENO) != 0) {}

    /// The watch's last event, once it came.
    const std::optional<event::WatchEnded>& ended() const { return ended_; }
    bool searchFailed() const { return searchFailed_; }

    void show(const SessionEvent& any) {
        std::visit([this](const auto& e) { on(e); }, any);
    }

  private:
    template <class Other>
    void on(const Other&) {}

    void on(const event::SearchProgress& p) {
        if (p.job != job_ || !terminal_) return;
        // The search command's words, so both count the same way.
        std::cerr << "\rSearching (" << SearchProgress::parameterTextFor(p.retryCount, p.retryIntervalMs)
                  << "): request " << p.request << " of " << p.requests << ", " << p.answered
                  << " device(s) answered  [" << p.position << "%]   " << std::flush;
        progressShown_ = true;
    }

    void on(const event::DeviceAppeared& e) {
        if (e.job != job_) return;
        const DeviceIdentity& d = e.snapshot;
        if (options_.json) {
            Json::Value line = jsonLine("appear", d.macText);
            line["new"] =
                entryJson(d.ipAddress, d.subnetMask, d.modelName, d.firmwareVersion, d.interfaceName);
            printJson(line);
            return;
        }
        printText("appear", d.macText,
                  shownText(d.ipAddress) + "  " + shownText(d.modelName) + "  firmware " +
                      shownText(d.firmwareVersion));
    }

    void on(const event::DeviceVanished& e) {
        if (e.job != job_) return;
        if (options_.json) {
            Json::Value line = jsonLine("vanish", e.mac);
            line["old"] = entryJson(e.last);
            printJson(line);
            return;
        }
        printText(
            "vanish", e.mac,
            shownText(e.last.address) + "  no answer to " + std::to_string(e.missedSearches) + " searches");
    }

    void on(const event::DeviceFieldChanged& e) {
        if (e.job != job_) return;
        if (options_.json) {
            Json::Value line = jsonLine("change", e.mac);
            line["field"] = fleetFieldName(e.field);
            line["old"] = e.before;
            line["new"] = e.after;
            printJson(line);
            return;
        }
        printText(
            "change", e.mac,
            std::string(fleetFieldName(e.field)) + " " + shownText(e.before) + " -> " + shownText(e.after));
    }

    void on(const event::DuplicateIdentity& e) {
        if (e.job != job_) return;
        clearProgress();
        std::cerr << macClashNotice(MacClash{e.mac, e.addresses, e.moreAnswers}) << '\n';
        if (options_.json) {
            Json::Value line = jsonLine("duplicate", e.mac);
            Json::Value addresses(Json::arrayValue);
            for (const std::string& address : e.addresses) addresses.append(address);
            line["addresses"] = addresses;
            line["moreAnswers"] = static_cast<Json::UInt64>(e.moreAnswers);
            printJson(line);
            return;
        }
        std::string detail = "answered from";
        for (std::size_t i = 0; i < e.addresses.size(); ++i) {
            detail += (i == 0 ? " " : ", ") + shownText(e.addresses[i]);
        }
        if (e.moreAnswers > 0) detail += " and " + std::to_string(e.moreAnswers) + " more answers";
        printText("duplicate", e.mac, detail);
    }

    void on(const event::DeviceExpired& e) {
        if (e.job != job_) return;
        const bool madeRoom = e.reason == ExpiryReason::MadeRoom;
        if (options_.json) {
            Json::Value line = jsonLine("expire", e.mac);
            line["reason"] = madeRoom ? "made-room" : "not-seen";
            line["old"] = entryJson(e.last);
            printJson(line);
            return;
        }
        printText("expire", e.mac,
                  shownText(e.last.address) + "  not seen for " + spanText(e.unseenSeconds) +
                      (madeRoom ? ", forgotten to make room for a new device" : ""));
    }

    void on(const event::ListFull& e) {
        if (e.job != job_) return;
        clearProgress();
        std::cerr << deviceListFullNotice(e.listed, e.refused) << '\n';
    }

    void on(const event::WatchTableFull& e) {
        if (e.job != job_ || tableFullTold_) return;
        tableFullTold_ = true;
        clearProgress();
        std::cerr << "watch: more than " << e.capacity << " devices; the ones beyond are not watched\n";
    }

    void on(const event::WatchRound& e) {
        if (e.job != job_) return;
        clearProgress();
        if (e.failure != DiscoveryFailure::None) {
            searchFailed_ = true;
            std::cerr << discoveryFailureText(e.failure, e.failureError) << '\n';
            return;
        }
        if (e.malformed > 0) std::cerr << malformedAnswersNotice(e.malformed) << '\n';
        if (e.sharedAddress) std::cerr << messageText(msg::kDuplicateIps) << '\n';
    }

    void on(const event::WatchEnded& e) {
        if (e.job != job_) return;
        clearProgress();
        ended_ = e;
    }

    Json::Value jsonLine(const char* kind, const std::string& mac) const {
        Json::Value line(Json::objectValue);
        line["event"] = kind;
        line["time"] = timeText(std::time(nullptr), true);
        line["mac"] = mac;
        return line;
    }

    void printJson(const Json::Value& line) {
        clearProgress();
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        std::cout << jsonText(line, writer) << '\n' << std::flush;
    }

    void printText(const char* kind, const std::string& mac, const std::string& detail) {
        clearProgress();
        std::cout << timeText(std::time(nullptr), false) << "  " << kind << "  " << shownText(mac) << "  "
                  << detail << '\n'
                  << std::flush;
    }

    void clearProgress() {
        if (!progressShown_) return;
        progressShown_ = false;
        std::cerr << "\r\033[K" << std::flush;
    }

    JobId job_;
    const WatchOptions& options_;
    bool terminal_;
    bool progressShown_ = false;
    bool tableFullTold_ = false;
    bool searchFailed_ = false;
    std::optional<event::WatchEnded> ended_;
};

}  // namespace

void addWatchCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<WatchOptions>();
    CLI::App* command = addCommand<WatchOptions>(
        parent, selection, "watch",
        "Searches again every interval until Ctrl-C and prints a line when a device appears, stops "
        "answering, or changes its address, mask, model, firmware or interface name.",
        Access::SearchOnly, options, runWatchCommand);
    command
        ->add_option("--interval", options->interval,
                     "seconds from one search to the next (1 to 86400, default 60)")
        ->type_name("SECONDS")
        ->check(numberIn(1, 86400));
    command
        ->add_option("--missing", options->missing,
                     "a device is gone after missing N searches in a row (1 to 1000, default 3)")
        ->type_name("N")
        ->check(numberIn(1, 1000));
    command->add_option("--rounds", options->rounds, "stops after N searches (default: until Ctrl-C)")
        ->type_name("N")
        ->check(numberIn(1, 1000000));
    command
        ->add_option("--expire-days", options->expireDays,
                     "a gone device is remembered until it has answered no search for D days, then "
                     "forgotten with an expire line (1 to 3650; default: forgotten as it is gone)")
        ->type_name("D")
        ->check(numberIn(1, 3650));
    command->add_flag("--json", options->json, "one JSON object per event and line");
    addRetryOptions(*command, options->retry);
}

int runWatchCommand(Context& context, const WatchOptions& options) {
    nimbrel::WatchOptions watch;
    watch.interval = std::chrono::seconds(options.interval);
    watch.missing = options.missing;
    watch.rounds = options.rounds;
    watch.expireAfter = std::chrono::hours(24) * options.expireDays;
    watch.endOnFailedSearch = true;
    watch.retryCount = options.retry.count;
    watch.retryIntervalMs = options.retry.interval;

    SessionHandle session = context.session->handle();
    // Woken by the session's events and by Ctrl-C.
    std::atomic<bool> stopRequested{false};
    WakeFd wake;
    session.setNotify([&wake] { wake.signal(); });
    std::optional<InterruptWatch> interrupt(std::in_place, [&] {
        stopRequested = true;
        wake.signal();
    });

    const JobId job = session.startWatch(watch);
    WatchPrinter printer(job, options);
    bool cancelSent = false;
    while (!printer.ended()) {
        pollfd p{wake.fd(), POLLIN, 0};
        ::poll(&p, 1, -1);
        wake.drain();
        if (stopRequested && !cancelSent) {
            session.cancel(job);
            cancelSent = true;
        }
        for (const SessionEvent& event : session.drainEvents()) printer.show(event);
    }
    interrupt.reset();
    session.setNotify({});
    return printer.searchFailed() ? kExitFailed : kExitOk;
}

}  // namespace nimbrel::cli
