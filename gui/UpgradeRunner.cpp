#include "gui/UpgradeRunner.h"

namespace nimbrel::gui {

/// The job's observer: each report, made on the connection loop, is emitted on the runner's
/// thread; one made after the runner is gone is dropped with it.
class UpgradeRunner::Relay : public UpgradeRollout::Observer {
  public:
    explicit Relay(UpgradeRunner& runner) : runner_(runner) {}

    void phaseStarted(UpgradeRollout::Phase phase, std::size_t devices) override {
        deliver(
            [phase, devices](UpgradeRunner& r) { emit r.phaseStarted(phase, static_cast<int>(devices)); });
    }
    void rowsChanged(const UpgradeRollout::Report& report) override {
        deliver([report](UpgradeRunner& r) { emit r.rowsChanged(report); });
    }
    void upgradeEnded(const UpgradeRollout::Report& report) override {
        deliver([report](UpgradeRunner& r) { emit r.upgradeEnded(report); });
    }
    void rebootWanted(const UpgradeRollout::Report& report) override {
        deliver([report](UpgradeRunner& r) { emit r.rebootWanted(report); });
    }
    void rebootStarted(const Devices& devices) override {
        deliver(
            [count = devices.size()](UpgradeRunner& r) { emit r.rebootStarted(static_cast<int>(count)); });
    }
    void rebootEnded(const Devices& devices, const std::vector<JobStatus>& statuses) override {
        deliver([devices, statuses](UpgradeRunner& r) { emit r.rebootEnded(devices, statuses); });
    }
    void countdown(int secondsLeft) override {
        deliver([secondsLeft](UpgradeRunner& r) { emit r.countdown(secondsLeft); });
    }
    void searchWanted() override {
        deliver([](UpgradeRunner& r) { emit r.searchWanted(); });
    }
    void verified(const std::vector<UpgradeSequence::Verdict>& verdicts) override {
        deliver([verdicts](UpgradeRunner& r) { emit r.verified(verdicts); });
    }
    void canariesJudged(bool passed, std::size_t rest) override {
        deliver([passed, rest](UpgradeRunner& r) { emit r.canariesJudged(passed, static_cast<int>(rest)); });
    }
    void historyNotWritten(const std::string& problem) override {
        deliver([problem](UpgradeRunner& r) { emit r.historyNotWritten(QString::fromStdString(problem)); });
    }
    void finished(UpgradeRollout::Outcome outcome) override {
        deliver([outcome](UpgradeRunner& r) { emit r.finished(outcome); });
    }

  private:
    template <typename Emit>
    void deliver(Emit emitIt) {
        UpgradeRunner* runner = &runner_;
        runner->calls_->post([runner, emitIt = std::move(emitIt)] { emitIt(*runner); });
    }

    UpgradeRunner& runner_;
};

UpgradeRunner::UpgradeRunner(SearchManager& manager, FirmwareFile file, const Devices& devices,
                             UpgradeRollout::Options options, QObject* parent)
    : QObject(parent),
      calls_(std::make_unique<QueuedCalls>()),
      relay_(std::make_unique<Relay>(*this)),
      rollout_(
          std::make_unique<UpgradeRollout>(manager, std::move(file), devices, std::move(options), *relay_)) {}

UpgradeRunner::~UpgradeRunner() {
    rollout_.reset();  // no report comes after this
}

}  // namespace nimbrel::gui
