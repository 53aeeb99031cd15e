#pragma once
// The OK and Cancel buttons at the foot of a dialog, with the object names the tests look for.

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

namespace nimbrel::gui {

struct OkCancel {
    QPushButton* ok;
    QPushButton* cancel;
};

/// Appends a right-aligned row with a default "OK" and a "Cancel" that rejects the dialog.
inline OkCancel addOkCancelRow(QDialog* dialog, QBoxLayout* layout, const char* okName = "btnOk",
                               const char* cancelName = "btnCancel") {
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", dialog);
    ok->setObjectName(okName);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", dialog);
    cancel->setObjectName(cancelName);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {ok, cancel};
}

}  // namespace nimbrel::gui
