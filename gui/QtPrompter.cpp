#include "gui/QtPrompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "gui/PlainText.h"

namespace nimbrel::gui {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool onWindowThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

int ask(QMessageBox::Icon icon, const QString& text, const QString& caption,
        QMessageBox::StandardButtons buttons) {
    return plainMessageBox(QApplication::activeWindow(), icon, caption, text, buttons);
}

}  // namespace

void QtPrompter::tell(QMessageBox::Icon icon, std::string_view text, std::string_view caption) {
    if (onWindowThread()) {
        ask(icon, qs(text), qs(caption), QMessageBox::Ok);
        return;
    }
    notices_.post(
        [icon, text = qs(text), caption = qs(caption)] { ask(icon, text, caption, QMessageBox::Ok); });
}

void QtPrompter::warning(std::string_view text, std::string_view caption) {
    tell(QMessageBox::Warning, text, caption);
}

void QtPrompter::information(std::string_view text, std::string_view caption) {
    tell(QMessageBox::Information, text, caption);
}

bool QtPrompter::question(std::string_view text, std::string_view caption) {
    // Questions come from windows only; an engine thread never waits on a person.
    Q_ASSERT(onWindowThread());
    if (!onWindowThread()) return false;
    return ask(QMessageBox::Question, qs(text), qs(caption), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtPrompter::stop(std::string_view text, std::string_view caption) {
    // Before the windows start, on their thread.
    Q_ASSERT(onWindowThread());
    ask(QMessageBox::Critical, qs(text), qs(caption), QMessageBox::Ok);
}

}  // namespace nimbrel::gui
