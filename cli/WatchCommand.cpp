#include "cli/WatchCommand.h"

#include <json/json.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "cli/InterruptWatch.h"
#include "engine/ShownText.h"
#include "engine/discovery/FleetWatch.h"

namespace nimbrel::cli {

namespace {

std::string timeText(std::time_t now, bool utc) {
    std::tm parts{};
    if (utc) {
        ::gmtime_r(&now, &parts);
    } else {
        ::localtime_r(&now, &parts);
    }
    char text[32];
    std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

const char* kindText(FleetEvent::Kind kind) {
    switch (kind) {
        case FleetEvent::Kind::Appear:
            return "appear";
        case FleetEvent::Kind::Vanish:
            return "vanish";
        case FleetEvent::Kind::Change:
            return "change";
    }
    return "";
}

Json::Value entryJson(const FleetEntry& entry) {
    Json::Value value(Json::objectValue);
    value["address"] = entry.address;
    value["mask"] = entry.mask;
    value["model"] = entry.model;
    value["firmware"] = entry.firmware;
    value["interface"] = entry.interface;
    return value;
}

void print(const FleetEvent& event, std::time_t now, const WatchOptions& options) {
    if (options.json) {
        Json::Value line(Json::objectValue);
        line["event"] = kindText(event.kind);
        line["time"] = timeText(now, true);
        line["mac"] = event.entry.mac;
        if (event.kind == FleetEvent::Kind::Change) {
            line["field"] = event.field;
            line["old"] = event.before;
            line["new"] = event.after;
        } else {
            line[event.kind == FleetEvent::Kind::Appear ? "new" : "old"] = entryJson(event.entry);
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        std::cout << jsonText(line, writer) << '\n';
    } else {
        const FleetEntry& e = event.entry;
        std::cout << timeText(now, false) << "  " << kindText(event.kind) << "  " << shownText(e.mac) << "  ";
        switch (event.kind) {
            case FleetEvent::Kind::Appear:
                std::cout << shownText(e.address) << "  " << shownText(e.model) << "  firmware "
                          << shownText(e.firmware);
                break;
            case FleetEvent::Kind::Vanish:
                std::cout << shownText(e.address) << "  no answer to " << options.missing << " searches";
                break;
            case FleetEvent::Kind::Change:
                std::cout << event.field << " " << shownText(event.before) << " -> "
                          << shownText(event.after);
                break;
        }
        std::cout << '\n';
    }
    std::cout << std::flush;
}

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
    command->add_flag("--json", options->json, "one JSON object per event and line");
    addRetryOptions(*command, options->retry);
}

int runWatchCommand(Context& context, const WatchOptions& options) {
    applyRetryOptions(context, options.retry);
    SearchManager& manager = *context.manager;
    FleetWatch fleet(options.missing);
    const InterruptWatch interrupt([&manager] { manager.deviceChanges().notify(); });
    for (int round = 0; options.rounds == 0 || round < options.rounds; ++round) {
        const auto started = ChangeSignal::Clock::now();
        const auto rows = searchForDevices(context);
        if (searchInterrupted() || interrupt.pressed()) break;
        if (!rows) return kExitFailed;
        std::vector<FleetEntry> seen;
        seen.reserve(rows->size());
        for (const DeviceRow& row : *rows) {
            seen.push_back({row.macText, row.ipAddress, row.subnetMask, row.modelName, row.firmwareVersion,
                            row.interfaceName});
        }
        const std::time_t now = std::time(nullptr);
        const std::size_t leftOut = fleet.overflowed();
        for (const FleetEvent& event : fleet.update(seen)) print(event, now, options);
        if (leftOut == 0 && fleet.overflowed() > 0) {
            std::cerr << "watch: more than " << FleetWatch::kDefaultCapacity
                      << " devices; the ones beyond are not watched\n";
        }
        if (options.rounds != 0 && round + 1 >= options.rounds) break;
        manager.deviceChanges().waitUntil([&interrupt] { return interrupt.pressed(); },
                                          started + std::chrono::seconds(options.interval));
        if (interrupt.pressed()) break;
    }
    return kExitOk;
}

}  // namespace nimbrel::cli
