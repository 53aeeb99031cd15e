#pragma once
// How the engine tells the user something or asks a question. The desktop program shows message
// boxes, the command line writes to its error stream, tests record the texts and script answers.

#include <string_view>

namespace nimbrel {

class Prompter {
  public:
    virtual ~Prompter() = default;
    virtual void warning(std::string_view text, std::string_view caption) = 0;
    virtual void information(std::string_view text, std::string_view caption) = 0;
    /// A Yes/No question; true for Yes.
    virtual bool question(std::string_view text, std::string_view caption) = 0;
};

}  // namespace nimbrel
