#pragma once
// "Assign IP(multi)": one grid row per selected device, generated consecutive addresses or one
// value copied into a column, or DHCP for all; OK sends every device its change in one job and
// each row is marked as its answer arrives. The window's own deadline ends a job that overruns.

#include <QDialog>
#include <QTimer>
#include <memory>
#include <set>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/ipassign/IpAssignment.h"
#include "engine/session/SessionEvent.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace nimbrel::gui {

class SessionEvents;
class IpEdit;

class TDynamicMultiAssignIPForm : public QDialog {
    Q_OBJECT
  public:
    enum Column { kNo = 0, kInterface, kMac, kIp, kMask, kGateway, kDns1, kDns2, kColumns };

    /// `rows`: the devices of the selected list rows in list order, none for a row without a record.
    TDynamicMultiAssignIPForm(SearchManager& manager, SessionEvents& session, Prompter& prompter,
                              Devices rows, QWidget* parent = nullptr);
    ~TDynamicMultiAssignIPForm() override;

    /// Writes one row per device; a device that describes its interfaces but has no model is left out.
    void fillGrid();
    /// Writes a described device's row; false when it has no model.
    bool assignRowValue(const DevicePtr& device, int row);
    /// Static or DHCP for all: the grid and its tools only count in static mode.
    void updateUI();
    /// "Generate" of the address column.
    void generateAddresses();
    /// "Generate" of the chosen column.
    void fillColumn();
    /// OK: confirmation, the row checks, then every device's change in one job.
    void assign();
    bool running() const { return job_ != nullptr; }
    /// The deadline of a running job; a test stops it to see the window follow the job alone.
    QTimer& deadline() { return deadline_; }

  signals:
    void assigned();
    void searchRequested();

  protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);
    DevicePtr deviceOfRow(int row) const;
    int rowOfDevice(const ZrnDevice& device) const;
    void mark(int row, bool ok);
    void setBusy(bool busy);
    /// Marks the rows whose devices have their final status; the report once the job finished.
    void showOutcomes();
    void markFinalRows();
    void finishRun();
    void unfollow();

    SearchManager& manager_;
    SessionEvents& session_;
    Prompter& prompter_;
    const Devices rows_;
    std::unique_ptr<IpAssignmentJob> job_;
    std::vector<int> unplannedRows_;  // rows whose device could not be given its change
    // The session's follow of the job's statuses, from its start until its report.
    JobId follow_ = 0;
    QTimer deadline_;
    QRadioButton* rbIP_;
    QRadioButton* rbDhcp_;
    IpEdit* edIPStart_;
    QPushButton* btnAssignIps_;
    QCheckBox* chkGenerateSameIP_;
    QComboBox* cbbMultiAssign_;
    IpEdit* fromIPAddress_;
    QPushButton* btnAssign_;
    QTableWidget* sgIP_;
    QPushButton* btnOk_;
};

}  // namespace nimbrel::gui
