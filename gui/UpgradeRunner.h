#pragma once
// A firmware rollout as seen from the event loop: the engine job's reports, made on the connection
// loop, arrive as signals on the window's thread, in the order the job made them.

#include <QObject>
#include <memory>

#include "engine/upgrade/UpgradeRollout.h"
#include "gui/QueuedCalls.h"

namespace nimbrel::gui {

class UpgradeRunner : public QObject {
    Q_OBJECT
  public:
    UpgradeRunner(SearchManager& manager, FirmwareFile file, const Devices& devices,
                  UpgradeRollout::Options options, QObject* parent = nullptr);
    /// Stops the job; a reboot under way is let finish first.
    ~UpgradeRunner() override;

    UpgradeRollout& rollout() { return *rollout_; }

  signals:
    void phaseStarted(nimbrel::UpgradeRollout::Phase phase, int devices);
    void rowsChanged(const nimbrel::UpgradeRollout::Report& report);
    void upgradeEnded(const nimbrel::UpgradeRollout::Report& report);
    void rebootWanted(const nimbrel::UpgradeRollout::Report& report);
    void rebootStarted(int devices);
    void rebootEnded(const nimbrel::Devices& devices, const std::vector<nimbrel::JobStatus>& statuses);
    void countdown(int secondsLeft);
    void searchWanted();
    void verified(const std::vector<nimbrel::UpgradeSequence::Verdict>& verdicts);
    void canariesJudged(bool passed, int rest);
    void historyNotWritten(const QString& problem);
    void finished(nimbrel::UpgradeRollout::Outcome outcome);

  private:
    class Relay;

    std::unique_ptr<QueuedCalls> calls_;  // goes last: the rollout's reports wait in it
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<UpgradeRollout> rollout_;
};

}  // namespace nimbrel::gui
