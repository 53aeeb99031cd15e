#include "gui/TWaitRebootForm.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "gui/UpgradeRunner.h"

namespace nimbrel::gui {

TWaitRebootForm::TWaitRebootForm(UpgradeRunner& runner, int seconds, QWidget* parent)
    : QDialog(parent), seconds_(seconds), secondsLeft_(seconds) {
    setObjectName("TWaitRebootForm");
    setWindowTitle("Rebooting");
    auto* layout = new QVBoxLayout(this);
    caption_ = new QLabel(this);
    caption_->setObjectName("CaptionPanel");
    layout->addWidget(caption_);
    lblCount_ = new QLabel(this);
    lblCount_->setObjectName("lblCount");
    lblCount_->setAlignment(Qt::AlignCenter);
    QFont big = lblCount_->font();
    big.setPointSize(big.pointSize() * 3);
    lblCount_->setFont(big);
    layout->addWidget(lblCount_);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Button1");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignCenter);
    connect(&runner, &UpgradeRunner::countdown, this, &TWaitRebootForm::showSecondsLeft);
    connect(&runner, &UpgradeRunner::searchWanted, this, [this] {
        if (isVisible()) accept();
    });
}

void TWaitRebootForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    lblCount_->setText(QString::number(secondsLeft_));
    const std::string_view text = messageText(msg::kSearchAfterSeconds);
    caption_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                          .replace("%s", QString::number(seconds_)));
}

void TWaitRebootForm::showSecondsLeft(int seconds) {
    secondsLeft_ = seconds;
    lblCount_->setText(QString::number(seconds));
}

}  // namespace nimbrel::gui
