#pragma once
// Where the service's changes are recorded, each with the name of whoever made it: a user signed
// in by a browser, "token:NAME" for an API token, or the local account for the command line.
// Nothing secret goes in an entry.

#include <string>

#include "service/auth/WallClock.h"

namespace nimbrel::service {

struct AuditEvent {
    WallClock::TimePoint when{};
    std::string actor;   // who asked
    std::string action;  // "user.add", "token.revoke", "session.signin", ...
    std::string target;  // what it was done to: the user's or the token's name
    std::string detail;  // beyond the action ("role operator", "from 198.18.0.7"); may be empty

    bool operator==(const AuditEvent&) const = default;
};

class AuditSink {
  public:
    virtual ~AuditSink() = default;
    /// Called after the change has been stored, from whichever thread made it. May throw what its
    /// storage throws.
    virtual void record(const AuditEvent& event) = 0;
};

}  // namespace nimbrel::service
