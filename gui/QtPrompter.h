#pragma once
// Message boxes for the engine's questions and messages.

#include <QWidget>

#include "engine/Prompter.h"

namespace nimbrel::gui {

class QtPrompter final : public Prompter {
  public:
    void warning(std::string_view text, std::string_view caption) override;
    void information(std::string_view text, std::string_view caption) override;
    bool question(std::string_view text, std::string_view caption) override;
    /// A box with the stop icon, for the one message that ends the program before it starts.
    static void stop(std::string_view text, std::string_view caption);
};

}  // namespace nimbrel::gui
