#include "gui/TSearchRangeForm.h"

#include "gui/DialogButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/list/DeviceList.h"
#include "engine/Messages.h"
#include "engine/discovery/TargetedSearch.h"
#include "gui/DeviceListView.h"
#include "gui/IpEdit.h"
#include "gui/TAppForm.h"
#include "gui/TSearchingForm.h"

namespace nimbrel::gui {

TSearchRangeForm::TSearchRangeForm(TAppForm& app) : QDialog(&app), app_(app) {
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
    AppContext& ctx = app_.context();
    if (!app_.discovery().startUdpServers()) {
        reject();
        return;
    }
    app_.deviceList().clearRows();
    const std::string start = ipStart_->address();
    const std::string end = ipEnd_->address();
    if (const InputCheck check = checkRange(start, end); !check.ok()) {
        ctx.prompter.warning(messageText(check.message), "Warning");
        if (check.focus == RangeField::Start) ipStart_->setFocus();
        if (check.focus == RangeField::End) ipEnd_->setFocus();
        return;
    }
    {
        TSearchingForm searching(ctx.manager, &app_);
        hide();
        ctx.manager.setTargetList(rangeTargets(start, end));
        if (!app_.startSearch(SearchMode::AddressList, std::string())) {
            reject();
            return;
        }
        searching.exec();
        app_.waitForUdpStop();
        const SearchEnd end = searchEnded(ctx.manager, SearchMode::AddressList, true);
        if (end.sweep) app_.runDefaultLogin(SearchMode::AddressList);
        if (end.message != 0) ctx.prompter.information(messageText(end.message), "Message");
    }
    ctx.manager.mergeTargeted();
    app_.updateListAction();
    accept();
}

}  // namespace nimbrel::gui
