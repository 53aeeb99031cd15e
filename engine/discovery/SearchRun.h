#pragma once
// One search run to its end for a caller that waits on it (the command line, a target look-up):
// the endpoints opened and closed, the search's driver followed on the connection loop and its
// reports handed to a callback on the waiting thread, and a cancel from any thread that ends the
// wait at once.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

class SearchRun {
  public:
    /// Where a running search stands, once when it starts and after every tick.
    struct Progress {
        int position = 0;  // 0..100, the search window's rule
        int request = 0;   // requests sent so far
        int requests = 0;  // the first request and the retries
        std::size_t answered = 0;
        std::string parameterText;  // "Retry count = N, retry interval = MS (ms)"
    };
    using ProgressCallback = std::function<void(const Progress&)>;

    SearchRun(SearchManager& manager, Prompter& prompter, const Settings& settings);

    /// Runs one search of `mode` (`target` is the address of a single-address search; a range
    /// search needs the manager's target list first) until its last request has gone out,
    /// `enough` (when given) holds or `cancel` was called. False when it could not start.
    bool run(SearchMode mode, const std::string& target, const std::function<bool()>& enough = {},
             const ProgressCallback& onProgress = {});

    /// Ends the running search, and every later one of this run, at once; any thread.
    void cancel();
    bool cancelled() const { return stop_.stop_requested(); }

  private:
    SearchManager& manager_;
    Prompter& prompter_;
    const Settings& settings_;
    std::stop_source stop_;
};

}  // namespace nimbrel
