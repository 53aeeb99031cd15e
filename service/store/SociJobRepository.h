#pragma once
// Jobs and their rows over SOCI. Each claim and each finish is its own committed write, so what the
// database says is what happened before a crash.

#include "service/store/JobRepository.h"

namespace nimbrel::store {

class SociDatabase;

class SociJobRepository : public JobRepository {
  public:
    explicit SociJobRepository(SociDatabase& database) : db_(database) {}

    std::int64_t createJob(const NewJob& job, UnixTime at) override;
    bool setJobState(std::int64_t job, JobState state, UnixTime at, const std::string& detail) override;
    bool claimRow(std::int64_t job, const std::string& mac, UnixTime at) override;
    bool finishRow(std::int64_t job, const std::string& mac, RowStatus status, const std::string& detail,
                   UnixTime at) override;
    bool settleInterruptedRow(std::int64_t job, const std::string& mac, RowStatus status,
                              const std::string& detail, UnixTime at) override;
    std::vector<std::int64_t> recoverAfterStop(UnixTime at) override;
    std::optional<StoredJob> job(std::int64_t id) const override;
    std::vector<StoredJob> jobs(const JobQuery& query) const override;
    std::vector<StoredJobRow> rows(std::int64_t job) const override;

  private:
    bool moveRow(std::int64_t job, const std::string& mac, RowStatus from, RowStatus to,
                 const std::string& detail, UnixTime at);

    SociDatabase& db_;
};

}  // namespace nimbrel::store
