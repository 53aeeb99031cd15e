/*
 * Lists the stored versions of one device's two files and shows the differences between them. The
 * versions are read once in the constructor, and a list row is used directly as an index into
 * versions_, so the two must keep the same order. A change of selection runs showDiff, which
 * fetches file contents from the repository and colours the result through diffHtml.
 * restoreSelected passes a version's configuration to the callback given by the caller; the window
 * itself changes no device.
 */
#include "gui/THistoryForm.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace nimbrel::gui {

namespace {

/// The diff as HTML: each line escaped, added lines green, removed red, hunk heads grey.
QString diffHtml(const std::string& diff) {
    // The pre element keeps the line breaks and indentation that HTML would otherwise collapse.
    QString html = "<pre style=\"margin:0\">";
    std::size_t start = 0;
    while (start < diff.size()) {
        std::size_t end = diff.find('\n', start);
        // The last line may lack a newline and then runs to the end of the text. For "a\nb" the
        // lines end at 1 and 3, and start moves from 0 to 2 to 4, which ends the loop.
        if (end == std::string::npos) end = diff.size();
        const std::string line = diff.substr(start, end - start);
        const QString text = QString::fromStdString(line).toHtmlEscaped();
        // Tested before the single signs, because the file heads also begin with + or - and would
        // otherwise be coloured as changed lines.
        if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("diff ")) {
            html += "<b>" + text + "</b>";
        } else if (line.starts_with('+')) {
            html += "<span style=\"color:#0a7d00\">" + text + "</span>";
        } else if (line.starts_with('-')) {
            html += "<span style=\"color:#c00000\">" + text + "</span>";
        } else if (line.starts_with("@@")) {
            html += "<span style=\"color:#707070\">" + text + "</span>";
        } else {
            html += text;
        }
        html += "\n";
        start = end + 1;
    }
    return html + "</pre>";
}

}  // namespace

THistoryForm::THistoryForm(const ConfigRepository& repository, std::string stem, Prompter& prompter,
                           Restore restore, QWidget* parent)
    : QDialog(parent),
      repository_(repository),
      stem_(std::move(stem)),
      prompter_(prompter),
      onRestore_(std::move(restore)),
      versions_(repository.versions({stem_ + ".ini", stem_ + ".json"})),
      list_(new QListWidget(this)),
      diff_(new QTextEdit(this)),
      restore_(new QPushButton("Restore This Version", this)) {
    setObjectName("THistoryForm");
    setWindowTitle(QString::fromStdString("History of " + stem_));
    list_->setObjectName("versionList");
    // Extended selection allows more than two rows; showDiff answers that with an empty view.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const DeviceVersion& version : versions_) {
        const QString date = QDateTime::fromSecsSinceEpoch(version.time).toString("yyyy-MM-dd HH:mm:ss");
        list_->addItem(date + "  " + QString::fromStdString(version.id.substr(0, 12)) + "  " +
                       QString::fromStdString(version.summary));
    }
    diff_->setObjectName("diffView");
    diff_->setReadOnly(true);
    diff_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    restore_->setObjectName("restoreButton");
    // Nothing is selected yet; showDiff switches the button as the selection changes.
    restore_->setEnabled(false);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("closeButton");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(
        new QLabel("Select one version to see what it changed, or two to compare them.", this));
    buttons->addStretch();
    buttons->addWidget(restore_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(diff_, 2);
    layout->addLayout(buttons);
    resize(760, 560);

    connect(list_, &QListWidget::itemSelectionChanged, this, &THistoryForm::showDiff);
    connect(restore_, &QPushButton::clicked, this, &THistoryForm::restoreSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    if (versions_.empty()) diff_->setPlainText("No version of this device has been backed up yet.");
}

void THistoryForm::showDiff() {
    std::vector<int> rows;
    for (const QListWidgetItem* item : list_->selectedItems()) rows.push_back(list_->row(item));
    // selectedItems() promises no order by row, so the rows are sorted to tell the newer side from
    // the older.
    std::sort(rows.begin(), rows.end());
    restore_->setEnabled(rows.size() == 1);
    if (rows.empty() || rows.size() > 2) {
        diff_->clear();
        return;
    }
    // The list is newest first: the higher row is the older side.
    const std::string newer = versions_[static_cast<std::size_t>(rows.front())].id;
    // With rows 1 and 4 selected, 1 is the newer side and 4 the older. With row 2 alone, row 3 is
    // the older side.
    const std::size_t olderRow =
        rows.size() == 2 ? static_cast<std::size_t>(rows.back()) : static_cast<std::size_t>(rows.front()) + 1;
    // The last row has no predecessor. Its older id stays empty, and both files are then compared
    // with nullopt, meaning no earlier content.
    const std::string older = olderRow < versions_.size() ? versions_[olderRow].id : std::string();
    std::string text;
    for (const std::string& name : {stem_ + ".ini", stem_ + ".json"}) {
        const auto before = older.empty() ? std::nullopt : repository_.fileAt(name, older);
        // The two diffs are joined, so the text is empty only when neither file gives a
        // difference.
        text += unifiedDiff(name, before, repository_.fileAt(name, newer), false);
    }
    if (text.empty()) {
        diff_->setPlainText("The two versions are the same.");
    } else {
        diff_->setHtml(diffHtml(text));
    }
}

void THistoryForm::restoreSelected() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // The method is public, so it checks the selection itself and does not rely on the button
    // being disabled.
    if (selected.size() != 1) return;
    const DeviceVersion& version = versions_[static_cast<std::size_t>(list_->row(selected.front()))];
    // Just the .ini file is restored; the .json file serves the diff. A version can lack the .ini,
    // hence the test below.
    const auto config = repository_.fileAt(stem_ + ".ini", version.id);
    if (!config) {
        prompter_.warning("This version holds no configuration of the device.", "Warning");
        return;
    }
    const std::string question = "Load the configuration of " + version.id.substr(0, 12) +
                                 " into the device? It is saved and the device restarts.";
    if (!prompter_.question(question, "Restore This Version")) return;
    // Calling an empty std::function throws, so the caller has to supply a callback. The window
    // stays open afterwards.
    onRestore_(*config);
}

}  // namespace nimbrel::gui
