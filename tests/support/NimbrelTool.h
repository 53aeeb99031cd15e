#pragma once
// The built command line on the tool side of a test network, with a data folder and a settings
// file of its own. The utility password goes in as the first line of standard input for every
// command that asks for it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/TestNetwork.h"

namespace nimbrel::test {

class NimbrelTool {
  public:
    NimbrelTool(const TestNetwork& net, std::filesystem::path folder, std::string utilityPassword)
        : net_(net), folder_(std::move(folder)), utilityPassword_(std::move(utilityPassword)) {}

    std::filesystem::path settingsFile() const { return folder_ / "nimbrel.conf"; }

    /// Writes the settings file and sets the utility password; the result of `password set`.
    RunResult prepare(const std::string& settings) const {
        std::ofstream(settingsFile()) << settings;
        return run({"password", "set", "--password-stdin"},
                   utilityPassword_ + "\n" + utilityPassword_ + "\n");
    }

    RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt,
                  std::chrono::seconds limit = std::chrono::seconds(120)) const {
        std::vector<std::string> argv{NIMBREL_CLI_PATH, "--data-dir", folder_.string(), "--config",
                                      settingsFile().string()};
        if (!args.empty() && args.front() != "password" && args.front() != "search") {
            argv.push_back("--password-stdin");
            input = utilityPassword_ + "\n" + input.value_or("");
        }
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = net_.run(TestNetwork::Side::Tool, argv, limit, input);
        EXPECT_FALSE(r.timedOut) << "nimbrel did not finish: " << r.out << r.err;
        return r;
    }

  private:
    const TestNetwork& net_;
    const std::filesystem::path folder_;
    const std::string utilityPassword_;
};

}  // namespace nimbrel::test
