#pragma once
// The service's audit trail: who did what to which target, and when. Entries are only ever added.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/store/StoreError.h"

namespace nimbrel::store {

struct AuditEvent {
    std::int64_t id = 0;  // given by the store
    UnixTime at = 0;
    std::string user;    // the user's or token's name
    std::string action;  // "user.add", "job.start", "reboot", ...
    std::string target;  // a MAC, a user's name, a job id, ...; may be empty
    std::string detail;  // never a secret
};

struct AuditQuery {
    std::optional<UnixTime> since;  // at or after
    std::optional<UnixTime> until;  // before
    std::optional<std::string> user;
    std::optional<std::string> target;  // exactly, any letter case
    std::size_t limit = 100;            // newest first; 0 for no limit
    std::size_t offset = 0;
};

class AuditRepository {
  public:
    virtual ~AuditRepository() = default;

    /// The entry's id.
    virtual std::int64_t recordAudit(const AuditEvent& event) = 0;
    virtual std::vector<AuditEvent> auditTrail(const AuditQuery& query) const = 0;
};

}  // namespace nimbrel::store
