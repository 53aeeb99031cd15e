/*
 * Opens the database and builds the repositories that work on it, all sharing the one SociDatabase
 * the store owns.
 */
#include "service/store/ServiceStore.h"

#include "service/store/SociAccountStore.h"
#include "service/store/SociAuditRepository.h"
#include "service/store/SociDeviceRepository.h"
#include "service/store/SociJobRepository.h"
#include "service/store/SociScheduleRepository.h"

namespace nimbrel::store {

// Only parses the text, then hands over to the overload below.
std::unique_ptr<ServiceStore> ServiceStore::open(std::string_view urlOrPath, const Options& options) {
    return open(DatabaseUrl::parse(urlOrPath), options);
}

// The result is never null: a failure leaves as an exception.
std::unique_ptr<ServiceStore> ServiceStore::open(const DatabaseUrl& url, const Options& options) {
    return std::unique_ptr<ServiceStore>(new ServiceStore(url, options));
}

// Each repository gets a reference to *database_, so database_ must be built first. Members are
// built in the order the class declares them, whatever the order here.
ServiceStore::ServiceStore(const DatabaseUrl& url, const Options& options)
    : database_(std::make_unique<SociDatabase>(url, options)),
      devices_(std::make_unique<SociDeviceRepository>(*database_)),
      jobs_(std::make_unique<SociJobRepository>(*database_)),
      schedules_(std::make_unique<SociScheduleRepository>(*database_)),
      accounts_(std::make_unique<SociAccountStore>(*database_)),
      audit_(std::make_unique<SociAuditRepository>(*database_)) {}

// The repositories, declared after the database, go before it.
ServiceStore::~ServiceStore() = default;

}  // namespace nimbrel::store
