#pragma once
// Message boxes for the engine's questions and messages.

#include <QMessageBox>
#include <string_view>

#include "engine/Prompter.h"
#include "gui/QueuedCalls.h"

namespace nimbrel::gui {

class QtPrompter final : public Prompter {
  public:
    /// On the window thread; outlives every engine thread that tells it something.
    QtPrompter() = default;

    void warning(std::string_view text, std::string_view caption) override;
    void information(std::string_view text, std::string_view caption) override;
    bool question(std::string_view text, std::string_view caption) override;
    /// A box with the stop icon, for the one message that ends the program before it starts.
    static void stop(std::string_view text, std::string_view caption);

  private:
    /// A notice needs no answer: from another thread it is queued to the window thread, and the
    /// caller goes on at once rather than waiting for a click.
    void tell(QMessageBox::Icon icon, std::string_view text, std::string_view caption);

    QueuedCalls notices_;
};

}  // namespace nimbrel::gui
