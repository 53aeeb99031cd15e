#include "gui/QtPrompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace nimbrel::gui {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int show(QMessageBox::Icon icon, std::string_view text, std::string_view caption,
         QMessageBox::StandardButtons buttons) {
    int answer = QMessageBox::NoButton;
    const auto ask = [&] {
        QMessageBox box(icon, qs(caption), qs(text), buttons, QApplication::activeWindow());
        answer = box.exec();
    };
    // Engine threads report through the prompter too; their boxes open on the GUI thread.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        ask();
    } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), ask, Qt::BlockingQueuedConnection);
    }
    return answer;
}

}  // namespace

void QtPrompter::warning(std::string_view text, std::string_view caption) {
    show(QMessageBox::Warning, text, caption, QMessageBox::Ok);
}

void QtPrompter::information(std::string_view text, std::string_view caption) {
    show(QMessageBox::Information, text, caption, QMessageBox::Ok);
}

bool QtPrompter::question(std::string_view text, std::string_view caption) {
    return show(QMessageBox::Question, text, caption, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtPrompter::stop(std::string_view text, std::string_view caption) {
    show(QMessageBox::Critical, text, caption, QMessageBox::Ok);
}

}  // namespace nimbrel::gui
