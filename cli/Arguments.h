#pragma once
// A small cursor over the command line's words.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::cli {

class Arguments {
public:
    Arguments(int argc, char** argv) : words_(argv + 1, argv + argc) {}
    explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

    bool done() const { return next_ >= words_.size(); }
    const std::string& peek() const { return words_[next_]; }
    std::string take() { return words_[next_++]; }
    /// Takes the word after an option; nothing when the line ends first.
    std::optional<std::string> value() {
        if (done()) return std::nullopt;
        return take();
    }

private:
    std::vector<std::string> words_;
    std::size_t next_ = 0;
};

/// The whole text as a decimal integer, or nothing.
std::optional<long> parseInteger(std::string_view text);

}  // namespace nimbrel::cli
