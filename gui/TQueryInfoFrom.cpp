/*
 * Shows a small modal notice whose Stop button rejects the dialog; it starts no query itself and
 * has no button that accepts, so the code that opens it has to close it when the query ends.
 */
#include "gui/TQueryInfoFrom.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nimbrel::gui {

TQueryInfoFrom::TQueryInfoFrom(QWidget* parent) : QDialog(parent) {
    setObjectName("TQueryInfoFrom");
    setWindowTitle("Query");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Querying device info...", this));
    auto* stop = new QPushButton("Stop", this);
    stop->setObjectName("btnStop");
    layout->addWidget(stop, 0, Qt::AlignHCenter);
    connect(stop, &QPushButton::clicked, this, &QDialog::reject);
    resize(260, 90);
}

}  // namespace nimbrel::gui
