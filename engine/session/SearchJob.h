#pragma once
// A search as a session job: the search's driver on the loop, its reports turned into events
// (the progress, each device the registry gains, a full list, the end). The face has opened the
// discovery endpoints before starting it and stops them after its end.

#include <set>
#include <string>

#include "engine/discovery/SearchDriver.h"
#include "engine/session/SessionJob.h"

namespace nimbrel {

class SearchJob final : public SessionJob {
  public:
    SearchJob(Context context, SearchMode mode);

    void start() override;
    void cancel() override;

  private:
    void onProgress(const SearchDriver::Progress& progress);
    void onEnd(SearchDriver::End how);
    void reportNewDevices();

    Context context_;
    SearchMode mode_;
    SearchDriver driver_;
    std::set<std::string> reported_;  // MAC texts sent as DeviceFound
    std::uint64_t refusedReported_ = 0;
};

}  // namespace nimbrel
