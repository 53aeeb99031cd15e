#include "engine/session/SearchJob.h"

namespace nimbrel {

SearchJob::SearchJob(Context context, SearchMode mode)
    : context_(std::move(context)),
      mode_(mode),
      driver_(
          context_.manager, context_.manager.settings(), mode,
          [this](const SearchDriver::Progress& progress) { onProgress(progress); },
          [this](SearchDriver::End how) { onEnd(how); }) {}

void SearchJob::start() {
    // Refusals before this search are not its own.
    refusedReported_ = context_.manager.refusedAnswers();
    driver_.start();
}

void SearchJob::cancel() {
    driver_.cancel();
}

void SearchJob::reportNewDevices() {
    for (const DevicePtr& device : context_.manager.devices(mode_)) {
        DeviceIdentity snapshot = device->identity();
        if (!reported_.insert(snapshot.macText).second) continue;
        context_.events.push(event::DeviceFound{context_.id, mode_, std::move(snapshot)});
    }
    const std::uint64_t refused = context_.manager.refusedAnswers();
    if (refused > refusedReported_) {
        refusedReported_ = refused;
        context_.events.push(
            event::ListFull{context_.id, context_.manager.deviceCount(SearchMode::Broadcast), refused});
    }
}

void SearchJob::onProgress(const SearchDriver::Progress& progress) {
    if (!progress.first) reportNewDevices();
    context_.events.push(event::SearchProgress{context_.id, progress.position, progress.request,
                                               progress.requests, progress.answered, progress.retryCount,
                                               progress.retryIntervalMs, progress.first});
}

void SearchJob::onEnd(SearchDriver::End how) {
    reportNewDevices();
    context_.events.push(event::SearchEnded{
        context_.id,
        how == SearchDriver::End::Finished ? SearchEndStatus::Finished : SearchEndStatus::Cancelled,
        context_.manager.deviceCount(mode_)});
    context_.finished();
}

}  // namespace nimbrel
