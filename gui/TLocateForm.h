#pragma once
// "Locate": which device is signalling, for as long as the window is open.

#include <QDialog>
#include <memory>

#include "engine/Prompter.h"
#include "engine/device/DevicePtr.h"

namespace nimbrel::gui {

class LocateRunner;

class TLocateForm : public QDialog {
    Q_OBJECT
  public:
    /// Switches the device's signal on at once; closing the window, however it closes, switches
    /// it off.
    TLocateForm(DevicePtr device, Prompter& prompter, QWidget* parent = nullptr);
    ~TLocateForm() override;

    void done(int result) override;
    /// The session, for whoever keeps it until the "off" command's outcome is in the audit trail;
    /// the window no longer ends it.
    std::unique_ptr<LocateRunner> takeRunner();

  private:
    Prompter& prompter_;
    LocateRunner* runner_;
};

}  // namespace nimbrel::gui
