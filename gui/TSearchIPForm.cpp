#include "gui/TSearchIPForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "engine/Messages.h"
#include "engine/discovery/TargetedSearch.h"
#include "engine/list/DeviceList.h"
#include "gui/DeviceListView.h"
#include "gui/DialogButtons.h"
#include "gui/IpEdit.h"
#include "gui/SearchController.h"
#include "gui/TSearchingForm.h"

namespace nimbrel::gui {

TSearchIPForm::TSearchIPForm(SearchController& search) : QDialog(search.window()), search_(search) {
    setObjectName("TSearchIPForm");
    setWindowTitle("Search IP");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Input an IP", this));
    ipEdit_ = new IpEdit("ipEdit", "0.0.0.0", this);
    layout->addWidget(ipEdit_);
    QPushButton* ok = addOkCancelRow(this, layout).ok;
    connect(ok, &QPushButton::clicked, this, &TSearchIPForm::btnOkClick);
}

void TSearchIPForm::btnOkClick() {
    AppContext& ctx = search_.context();
    const std::string address = ipEdit_->address();
    if (const InputCheck check = checkSingleAddress(address); !check.ok()) {
        ctx.prompter.warning(messageText(check.message), "Warning");
        ipEdit_->setFocus();
        return;
    }
    if (!search_.startSearch(SearchMode::SingleAddress, address)) {
        reject();
        return;
    }
    std::string foundMac;
    {
        TSearchingForm searching(ctx.manager, search_.session(), search_.window());
        hide();
        searching.exec();
        search_.waitForUdpStop();
        if (const Devices found = ctx.manager.devices(SearchMode::SingleAddress); !found.empty()) {
            foundMac = found.front()->macText();
        }
        const SearchEnd end = searchEnded(ctx.manager, SearchMode::SingleAddress, true);
        if (end.sweep) search_.runDefaultLogin(SearchMode::SingleAddress);
        if (end.message != 0) ctx.prompter.information(messageText(end.message), "Message");
    }
    if (!foundMac.empty()) {
        DeviceListView& list = search_.deviceList();
        if (list.listsDevice(foundMac)) {
            list.selectRowsByMac(foundMac);
        } else {
            ctx.manager.mergeTargeted();
            list.syncRows();
        }
    }
    accept();
}

}  // namespace nimbrel::gui
