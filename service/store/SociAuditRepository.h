#pragma once
// The audit trail over SOCI.

#include "service/store/AuditRepository.h"

namespace nimbrel::store {

class SociDatabase;

class SociAuditRepository : public AuditRepository {
  public:
    explicit SociAuditRepository(SociDatabase& database) : db_(database) {}

    std::int64_t recordAudit(const service::AuditEvent& event) override;
    std::vector<StoredAuditEvent> auditTrail(const AuditQuery& query) const override;

  private:
    SociDatabase& db_;
};

}  // namespace nimbrel::store
