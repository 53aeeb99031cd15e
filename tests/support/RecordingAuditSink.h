#pragma once
// An audit sink that keeps what it is given, for tests to read back.

#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/auth/AuditSink.h"

namespace nimbrel::test {

class RecordingAuditSink final : public service::AuditSink {
  public:
    void record(const service::AuditEvent& event) override {
        MutexLock lock(mutex_);
        events_.push_back(event);
    }
    std::vector<service::AuditEvent> events() {
        MutexLock lock(mutex_);
        return events_;
    }

  private:
    Mutex mutex_;
    std::vector<service::AuditEvent> events_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel::test
