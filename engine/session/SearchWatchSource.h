#pragma once
// The watch's searches over the network: each opens the discovery endpoints, is paced by the
// search's driver and closes them at its end, all on the connection loop, then hands over the
// search's registry. It replaces the endpoints of any other search of its manager.

#include <memory>
#include <string>

#include "engine/Prompter.h"
#include "engine/discovery/DiscoveryController.h"
#include "engine/discovery/SearchDriver.h"
#include "engine/session/WatchOptions.h"
#include "engine/session/WatchSource.h"

namespace nimbrel {

class SearchWatchSource final : public WatchSource {
  public:
    /// On the loop, as everything of it.
    SearchWatchSource(SearchManager& manager, const WatchOptions& options);
    ~SearchWatchSource() override;

    void begin(ProgressCallback onProgress, DoneCallback done) override;
    void cancel() override;

  private:
    // The controller tells its failures here too; the watch reports them as values.
    class Unheard final : public Prompter {
      public:
        void warning(std::string_view, std::string_view) override {}
        void information(std::string_view, std::string_view) override {}
        bool question(std::string_view, std::string_view) override { return false; }
    };

    void onEnd(SearchDriver::End how);

    SearchManager& manager_;
    SearchMode mode_;
    std::string address_;
    Settings settings_;  // the manager's, with the watch's search options
    Unheard unheard_;
    DiscoveryController discovery_;
    std::unique_ptr<SearchDriver> driver_;  // the running or last search's
    ProgressCallback onProgress_;
    DoneCallback done_;
};

}  // namespace nimbrel
