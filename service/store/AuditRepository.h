#pragma once
// The service's audit trail: who did what to which target, and when. Entries are only ever added;
// the accounts and every other part of the service write them through `AuditSink`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/auth/AuditSink.h"
#include "service/store/StoreError.h"

namespace nimbrel::store {

struct StoredAuditEvent {
    std::int64_t id = 0;
    UnixTime at = 0;     // to the second
    std::string user;    // who asked: a user's name, "token:NAME", the local account
    std::string action;  // "user.add", "job.start", ...
    std::string target;  // a MAC, a user's name, a job id, ...; may be empty
    std::string detail;  // never a secret
};

struct AuditQuery {
    std::optional<UnixTime> since;  // at or after
    std::optional<UnixTime> until;  // before
    std::optional<std::string> user;
    std::optional<std::string> target;  // exactly, ASCII letters in any case
    std::size_t limit = 100;            // newest first; 0 for no limit
    std::size_t offset = 0;
};

class AuditRepository : public service::AuditSink {
  public:
    /// The entry's id. StoreError Invalid without an actor or an action.
    virtual std::int64_t recordAudit(const service::AuditEvent& event) = 0;
    void record(const service::AuditEvent& event) override { recordAudit(event); }

    virtual std::vector<StoredAuditEvent> auditTrail(const AuditQuery& query) const = 0;
};

}  // namespace nimbrel::store
