#pragma once

#include <string>
#include <vector>

#include "engine/Prompter.h"

namespace nimbrel::test {

/// Records every message and answers questions from a script (No when the script runs out).
class RecordingPrompter final : public Prompter {
  public:
    std::vector<std::string> warnings;
    std::vector<std::string> informations;
    std::vector<std::string> questions;
    std::vector<bool> answers;

    void warning(std::string_view text, std::string_view) override { warnings.emplace_back(text); }
    void information(std::string_view text, std::string_view) override { informations.emplace_back(text); }
    bool question(std::string_view text, std::string_view) override {
        questions.emplace_back(text);
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

}  // namespace nimbrel::test
