#pragma once
// Messages of the engine on the error stream; the command line never stops to ask.

#include <iostream>

#include "engine/Prompter.h"

namespace nimbrel::cli {

class CliPrompter final : public Prompter {
  public:
    explicit CliPrompter(std::ostream& err = std::cerr) : err_(err) {}
    void warning(std::string_view text, std::string_view) override { err_ << text << '\n'; }
    void information(std::string_view text, std::string_view) override { err_ << text << '\n'; }
    /// Questions get the cautious answer: the command line does nothing it was not told to.
    bool question(std::string_view text, std::string_view) override {
        err_ << text << " (no)\n";
        return false;
    }

  private:
    std::ostream& err_;
};

}  // namespace nimbrel::cli
