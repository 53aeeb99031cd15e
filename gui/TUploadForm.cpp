#include "gui/TUploadForm.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/Prompter.h"

namespace nimbrel::gui {

TUploadForm::TUploadForm(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter) {
    setObjectName("TUploadForm");
    setWindowTitle("Upgrade");
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel("Please choose a ROM file to upgrade firmware", this);
    caption->setObjectName("CaptionPanel");
    layout->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("File path:", this));
    edFile_ = new QLineEdit(this);
    edFile_->setObjectName("edFile");
    edFile_->setMinimumWidth(320);
    row->addWidget(edFile_);
    auto* browseButton = new QPushButton("Browse", this);
    browseButton->setObjectName("Button1");
    connect(browseButton, &QPushButton::clicked, this, &TUploadForm::browse);
    row->addWidget(browseButton);
    layout->addLayout(row);

    auto* rollout = new QGroupBox("Rollout", this);
    rollout->setObjectName("gbRollout");
    auto* fields = new QFormLayout(rollout);
    const auto spin = [this](const char* name, int maximum, const char* tip) {
        auto* box = new QSpinBox(this);
        box->setObjectName(name);
        box->setRange(0, maximum);
        box->setToolTip(tip);
        return box;
    };
    spCanaries_ = spin("spCanaries", 1000,
                       "These first devices are upgraded, rebooted and verified before the rest; the rest "
                       "start only when every one came back with a new version");
    spMaxFailures_ = spin("spMaxFailures", 100000, "Once this many devices failed, no further device starts");
    spRetries_ =
        spin("spRetries", 5, "A transfer that was cut, lost or timed out is tried again; a refusal never");
    edSkipVersion_ = new QLineEdit(this);
    edSkipVersion_->setObjectName("edSkipVersion");
    edSkipVersion_->setPlaceholderText("none");
    fields->addRow("Canary devices:", spCanaries_);
    fields->addRow("Stop after failures (0: never):", spMaxFailures_);
    fields->addRow("Retries per device:", spRetries_);
    fields->addRow("Skip devices already at version:", edSkipVersion_);
    layout->addWidget(rollout);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* okButton = new QPushButton("OK", this);
    okButton->setObjectName("BitBtn1");
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &TUploadForm::ok);
    auto* cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("BitBtn2");
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        chosen_.reset();
        reject();
    });
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
}

void TUploadForm::browse() {
    const QString filter = "ROM FILE (*.rom);;All files (*)";
    const QString path = folders_ ? folders_->openFile(this, "Open", filter)
                                  : QFileDialog::getOpenFileName(this, "Open", QDir::homePath(), filter);
    if (!path.isEmpty()) setChosenPath(path);
}

// Path and display are set together so that the field shows the file that OK will check.
void TUploadForm::setChosenPath(const QString& path) {
    dialogPath_ = path;
    edFile_->setText(path);
}

UpgradeRollout::Options TUploadForm::rolloutOptions() const {
    UpgradeRollout::Options options;
    options.plan.canaryCount = spCanaries_->value();
    const std::string skip = edSkipVersion_->text().trimmed().toStdString();
    if (!skip.empty()) options.plan.skipVersion = skip;
    options.policy.maxFailures = spMaxFailures_->value();
    options.policy.retries = spRetries_->value();
    return options;
}

void TUploadForm::ok() {
    std::string problem;
    // Each attempt overwrites chosen_, so a refused file leaves it empty even if an earlier one
    // had passed.
    chosen_ = FirmwareFile::check(dialogPath_.toStdString(), problem);
    if (!chosen_) {
        // A missing file has the program's own words; a file refused for its size or rights
        // says why.
        const bool missing =
            dialogPath_.isEmpty() || problem.find(messageText(msg::kFileDoesNotExist)) != std::string::npos;
        // A missing file is recognised by looking for the message text inside `problem`, so the
        // wording used by the check must go on containing that message. Otherwise the user would
        // see the detailed text instead of the plain one.
        prompter_.warning(missing ? messageText(msg::kFileDoesNotExist) : problem, "Warning");
        return;
    }
    accept();
}

}  // namespace nimbrel::gui
