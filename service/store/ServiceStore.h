#pragma once
// The service's lasting store, opened from a database URL or file path: the database, migrated to
// this program's schema, and the repositories over it. Each part of the service takes the one it
// needs (the watch the inventory, the accounts their `service::AccountStore` and `AuditSink`), so it
// depends on no more than it uses and a test can hand it a double of that one interface. Every
// method of every repository may be called from any thread.

#include <memory>
#include <string_view>

#include "service/auth/AccountStore.h"
#include "service/store/AuditRepository.h"
#include "service/store/DatabaseUrl.h"
#include "service/store/DeviceRepository.h"
#include "service/store/JobRepository.h"
#include "service/store/ScheduleRepository.h"
#include "service/store/SociDatabase.h"

namespace nimbrel::store {

class ServiceStore {
  public:
    using Options = SociDatabase::Options;

    /// Throws StoreError: BadUrl, Open, SchemaTooNew.
    static std::unique_ptr<ServiceStore> open(std::string_view urlOrPath, const Options& options = {});
    static std::unique_ptr<ServiceStore> open(const DatabaseUrl& url, const Options& options = {});
    ~ServiceStore();
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    Backend backend() const { return database_->backend(); }
    int schemaVersion() const { return database_->schemaVersion(); }

    DeviceRepository& devices() { return *devices_; }
    JobRepository& jobs() { return *jobs_; }
    ScheduleRepository& schedules() { return *schedules_; }
    /// For `service::Accounts`.
    service::AccountStore& accounts() { return *accounts_; }
    /// Also the `service::AuditSink` of every part of the service.
    AuditRepository& audit() { return *audit_; }

  private:
    ServiceStore(const DatabaseUrl& url, const Options& options);

    std::unique_ptr<SociDatabase> database_;
    std::unique_ptr<DeviceRepository> devices_;
    std::unique_ptr<JobRepository> jobs_;
    std::unique_ptr<ScheduleRepository> schedules_;
    std::unique_ptr<service::AccountStore> accounts_;
    std::unique_ptr<AuditRepository> audit_;
};

}  // namespace nimbrel::store
