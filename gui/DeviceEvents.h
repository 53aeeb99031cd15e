#pragma once
// The device records' changes, as seen from the event loop: whatever a worker, a job or discovery
// changes in a record of the search manager arrives as one queued signal, however many changes
// came meanwhile.

#include <QObject>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel::gui {

class DeviceEvents : public QObject {
    Q_OBJECT
  public:
    explicit DeviceEvents(SearchManager& manager, QObject* parent = nullptr);
    ~DeviceEvents() override;

    /// The records named since the last call, each once; a change that named no record is not
    /// listed but still signalled.
    std::vector<const void*> takeChanged();

  signals:
    /// Emitted from the watching thread; delivered on the receiver's thread. Not emitted again
    /// until takeChanged() has been called.
    void devicesChanged();

  private:
    void run(const std::stop_token& stop);

    // Made before the thread starts, so no change between construction and its first wait is lost.
    ChangeSignal::Subscription changes_;
    Mutex mutex_;
    std::vector<const void*> changed_ NIMBREL_GUARDED_BY(mutex_);
    bool pending_ NIMBREL_GUARDED_BY(mutex_) = false;
    std::jthread thread_;  // last: it goes first
};

}  // namespace nimbrel::gui
