#pragma once
// The inventory over SOCI: a watch round written with one prepared statement per kind of row, all
// in one transaction; lists filtered, sorted and paged by the database.

#include "service/store/DeviceRepository.h"

namespace nimbrel::store {

class SociDatabase;

class SociDeviceRepository : public DeviceRepository {
  public:
    explicit SociDeviceRepository(SociDatabase& database) : db_(database) {}

    void writeRound(const WatchRound& round) override;
    std::vector<StoredChange> expireDevices(const std::string& site, UnixTime lastSeenBefore, UnixTime at,
                                            const std::string& reason) override;
    DevicePage listDevices(const DeviceQuery& query) const override;
    std::optional<StoredDevice> findDevice(const std::string& site, const std::string& mac) const override;
    std::vector<StoredChange> changes(const ChangeQuery& query) const override;
    std::vector<std::string> sites() const override;

  private:
    SociDatabase& db_;
};

}  // namespace nimbrel::store
