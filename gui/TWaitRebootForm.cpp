/*
 * Counts down in whole seconds while devices restart. Each show resets the count and starts the
 * timer, and each tick updates the number until the count drops below zero and the dialog accepts
 * itself. Cancel rejects it earlier; done() stops the timer in both cases.
 */
#include "gui/TWaitRebootForm.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"

namespace nimbrel::gui {

TWaitRebootForm::TWaitRebootForm(QWidget* parent) : QDialog(parent) {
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
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TWaitRebootForm::tick);
}

void TWaitRebootForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    secondsLeft_ = kSeconds;
    lblCount_->setText(QString::number(secondsLeft_));
    const std::string_view text = messageText(msg::kSearchAfterSeconds);
    // A string_view need not end in a zero byte, so its length is passed along.
    caption_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                          .replace("%s", QString::number(kSeconds)));
    timer_.start();
}

// The number is shown before it is lowered. Starting from 3, the ticks show 3, 2, 1 and 0, and the
// fourth one reaches -1 and accepts.
void TWaitRebootForm::tick() {
    lblCount_->setText(QString::number(secondsLeft_));
    --secondsLeft_;
    if (secondsLeft_ < 0) accept();
}

// A timer left running would go on counting below zero and accept the closed dialog again at each
// tick.
void TWaitRebootForm::done(int result) {
    timer_.stop();
    QDialog::done(result);
}

}  // namespace nimbrel::gui
