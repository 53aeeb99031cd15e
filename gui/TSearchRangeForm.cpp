#include "gui/TSearchRangeForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/discovery/TargetedSearch.h"
#include "engine/list/DeviceList.h"
#include "gui/DeviceListView.h"
#include "gui/DialogButtons.h"
#include "gui/IpEdit.h"
#include "gui/SearchController.h"
#include "gui/TSearchingForm.h"

namespace nimbrel::gui {

TSearchRangeForm::TSearchRangeForm(SearchController& search) : QDialog(search.window()), search_(search) {
    setObjectName("TSearchRangeForm");
    setWindowTitle("Search Range");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Input an IP Range (class C)", this));
    auto* row = new QHBoxLayout;
    ipStart_ = new IpEdit("ipStart", "192.168.127.1", this);
    ipEnd_ = new IpEdit("ipEnd", "192.168.127.254", this);
    row->addWidget(ipStart_);
    row->addWidget(new QLabel("to", this));
    row->addWidget(ipEnd_);
    layout->addLayout(row);
    QPushButton* ok = addOkCancelRow(this, layout, "btnOk", "BitBtn2").ok;
    connect(ok, &QPushButton::clicked, this, &TSearchRangeForm::btnOkClick);
}

void TSearchRangeForm::btnOkClick() {
    AppContext& ctx = search_.context();
    if (!search_.discovery().startUdpServers()) {
        reject();
        return;
    }
    search_.deviceList().clearRows();
    const std::string start = ipStart_->address();
    const std::string end = ipEnd_->address();
    if (const InputCheck check = checkRange(start, end); !check.ok()) {
        ctx.prompter.warning(messageText(check.message), "Warning");
        if (check.focus == RangeField::Start) ipStart_->setFocus();
        if (check.focus == RangeField::End) ipEnd_->setFocus();
        return;
    }
    {
        TSearchingForm searching(ctx.manager, search_.session(), search_.window());
        hide();
        ctx.manager.setTargetList(rangeTargets(start, end));
        if (!search_.startSearch(SearchMode::AddressList, std::string())) {
            reject();
            return;
        }
        searching.exec();
        search_.waitForUdpStop();
        const SearchEnd end = searchEnded(ctx.manager, SearchMode::AddressList, true);
        if (end.sweep) search_.runDefaultLogin(SearchMode::AddressList);
        if (end.message != 0) ctx.prompter.information(messageText(end.message), "Message");
    }
    ctx.manager.mergeTargeted();
    search_.showFound();
    accept();
}

}  // namespace nimbrel::gui
