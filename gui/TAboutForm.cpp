/*
 * Lays out the "About" dialog from top to bottom: product name, version with build, a notice and
 * the OK button. The texts come from the message table by number, and each widget has this dialog
 * as parent, which deletes it.
 */
#include "gui/TAboutForm.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"

namespace nimbrel::gui {

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TAboutForm");
    setWindowTitle("About");
    // The size goes along with the pointer, so the conversion does not depend on a terminating
    // null.
    const auto text = [](int number) {
        return QString::fromUtf8(messageText(number).data(), messageText(number).size());
    };
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(text(msg::kProductName), this);
    product->setObjectName("lblProductName");
    QFont big = product->font();
    // Relative to the default font: a 9 point default gives a 13 point title.
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    product->setFont(big);
    layout->addWidget(product);
    auto* version = new QLabel(text(msg::kVersion) + text(msg::kBuild), this);
    version->setObjectName("lblVersion");
    layout->addWidget(version);
    auto* notice = new QLabel(
        "Finds and manages the wireless devices of the Nimbrel family on the local networks.", this);
    notice->setObjectName("Label3");
    notice->setWordWrap(true);
    layout->addWidget(notice);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

}  // namespace nimbrel::gui
