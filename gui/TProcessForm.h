#pragma once
// The small "Please wait..." window: waits for one command answer, for a worker to finish (the
// session's wait when the window is given the session), or for the discovery endpoints to stop.

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/Prompter.h"
#include "engine/device/DevicePtr.h"
#include "engine/session/SessionEvent.h"

class QLabel;
class QProgressBar;

namespace nimbrel {
class DiscoveryController;
class StopUdpThread;
}  // namespace nimbrel

namespace nimbrel::gui {

class SessionEvents;

class TProcessForm : public QDialog {
    Q_OBJECT
  public:
    enum class WaitMode { Command = 0, Worker = 2, StopDiscovery = 3, SessionWait = 4 };

    TProcessForm(Prompter& prompter, QWidget* parent = nullptr);
    ~TProcessForm() override;

    /// Waits for the answer to command `sequence` of `device`.
    void waitForCommand(DevicePtr device, std::uint32_t sequence, int tickLimit);
    /// Waits until `finished` holds.
    void waitForWorker(std::function<bool()> finished, int tickLimit);
    /// The same as the session's wait, which looks once a second on the engine's clock; the window
    /// shows its ticks and its end. `finished` must not wait.
    void waitForWorker(SessionEvents& session, std::function<bool()> finished, int tickLimit);
    /// Stops the discovery endpoints on the connection loop and waits for that.
    void waitForDiscoveryStop(DiscoveryController& discovery, int tickLimit);

    void setText(const QString& text);
    int resultCode() const { return resultCode_; }
    int tickCount() const { return tickCount_; }
    /// One tick of the 1000 ms timer.
    void tick();

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

  private slots:
    /// The discovery endpoints have stopped; queued by name from the connection loop.
    void stopThreadEnded();

  private:
    void finish(int result);
    void onEvent(const SessionEvent& event);

    Prompter& prompter_;
    WaitMode mode_ = WaitMode::Command;
    std::uint32_t waitKey_ = 0;
    int tickLimit_ = 5;
    int tickCount_ = 0;
    int resultCode_ = 0;
    DevicePtr device_;
    std::function<bool()> workerFinished_;
    DiscoveryController* discovery_ = nullptr;
    std::unique_ptr<StopUdpThread> stopThread_;
    SessionEvents* session_ = nullptr;
    JobId wait_ = 0;  // the session's wait, while it runs
    QLabel* label_;
    QProgressBar* progressBar_;
    QTimer timer_;
};

}  // namespace nimbrel::gui
