/*
 * Turns the names given to a command into devices, with messages on standard error and an exit
 * status. The look-up runs in an inner block while a progress view and an interrupt watch are
 * alive; after both are gone come the search notices, then the outcome is judged. A refused,
 * failed or cancelled look-up returns early without devices, while a finished one hands over what
 * it found before the missing names decide whether the command may go on.
 */
#include "cli/DeviceTargets.h"

#include <unistd.h>

#include <iostream>

#include "cli/InterruptWatch.h"
#include "cli/SearchCommand.h"
#include "engine/list/DeviceList.h"
#include "engine/list/TargetResolver.h"

namespace nimbrel::cli {

namespace {

const char* phaseText(LookupPhase phase) {
    switch (phase) {
        case LookupPhase::DirectAsk:
            return "asking the named addresses directly";
        case LookupPhase::BroadcastSearch:
            return "broadcast search";
    }
    return "";
}

/// One live line on a terminal; without one a line as each step starts. Written to std::clog:
/// standard error too, but progress, which a --json failure report does not repeat as a message.
class LookupView {
  public:
    LookupView() : terminal_(::isatty(STDERR_FILENO) != 0) {}
    ~LookupView() {
        // Clears the unfinished progress line, so that the messages printed after the look-up
        // start on an empty one.
        if (terminal_ && drawn_) std::clog << "\r\033[K" << std::flush;
    }
    LookupView(const LookupView&) = delete;
    LookupView& operator=(const LookupView&) = delete;

    void show(const LookupProgress& p) {
        const std::string head = "Looking for " + std::to_string(p.wanted) + " device(s), step " +
                                 std::to_string(p.step) + " of " + std::to_string(p.steps) + ": " +
                                 phaseText(p.phase);
        if (!terminal_) {
            // shownStep_ starts at 0, so step 1 is printed; reports for steps 1, 1, 2 give two
            // lines.
            if (p.step != shownStep_) std::clog << head << '\n';
            shownStep_ = p.step;
            return;
        }
        // The line is redrawn in place: the clear removes leftovers of a longer text, and without
        // a newline the flush makes it appear.
        std::clog << "\r\033[K" << head << " (" << p.search.parameterText << "): request " << p.search.request
                  << " of " << p.search.requests << ", " << p.found << " of " << p.wanted << " found  ["
                  << p.percent << "%]" << std::flush;
        drawn_ = true;
    }

  private:
    bool terminal_;
    bool drawn_ = false;
    int shownStep_ = 0;
};

}  // namespace

void addPartialOption(CLI::App& command, bool& partial) {
    command.add_flag("--partial", partial, "acts on the devices found even when others are missing");
}

FoundTargets findTargets(Context& context, const std::vector<std::string>& targets, bool partial,
                         int refused) {
    FoundTargets found;
    TargetResolver resolver(*context.manager, context.prompter, context.settings);
    TargetLookup lookup;
    {
        // The progress callback refers to this view, so resolve must run inside this block.
        LookupView view;
        resolver.onProgress([&view](const LookupProgress& progress) { view.show(progress); });
        const InterruptWatch watch([&resolver] { resolver.cancel(); });
        lookup = resolver.resolve(targets);
    }
    for (const std::string& notice : searchNotices(*context.manager)) std::cerr << notice << '\n';
    switch (lookup.outcome) {
        case TargetLookup::Outcome::Refused:
            std::cerr << lookup.refusedTarget
                      << " is a broadcast address: name each device by its own address or MAC address\n";
            found.failure = refused;
            return found;
        case TargetLookup::Outcome::SearchFailed:
            found.failure = kExitFailed;
            return found;
        case TargetLookup::Outcome::Cancelled:
            found.failure = kExitInterrupted;
            return found;
        case TargetLookup::Outcome::Done:
            break;
    }
    // The devices are filled in even when a failure is set below: with three names, two found and
    // no --partial, the result holds two devices and kExitFailed. Callers must test the result
    // before using them.
    found.devices = std::move(lookup.devices);
    found.byTarget = std::move(lookup.byTarget);
    for (const MissingTarget& missing : lookup.missing) {
        std::cerr << missing.target << ": " << missing.reason << "; "
                  << (partial ? "skipped" : "nothing done") << '\n';
        found.missing.push_back(missing.target);
    }
    if (!found.missing.empty() && !partial) {
        // Only worth saying when the option would act on something.
        if (!found.devices.empty())
            std::cerr << "no device was contacted; --partial acts on the devices that were found\n";
        found.failure = kExitFailed;
    } else if (found.devices.empty()) {
        // Also reached with --partial: when no device was found there is nothing to act on.
        found.failure = kExitFailed;
    }
    return found;
}

}  // namespace nimbrel::cli
