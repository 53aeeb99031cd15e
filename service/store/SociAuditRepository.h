#pragma once
// The audit trail over SOCI.

#include "service/store/AuditRepository.h"

namespace nimbrel::store {

class SociDatabase;

class SociAuditRepository : public AuditRepository {
  public:
    explicit SociAuditRepository(SociDatabase& database) : db_(database) {}

    std::int64_t recordAudit(const AuditEvent& event) override;
    std::vector<AuditEvent> auditTrail(const AuditQuery& query) const override;

  private:
    SociDatabase& db_;
};

}  // namespace nimbrel::store
