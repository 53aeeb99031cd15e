#pragma once
// The module simulator on a pseudo-terminal for one test: the link's path is the port to give the
// tool, the store is the container it keeps.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace nimbrel::test {

class ModuleSim {
  public:
    explicit ModuleSim(const std::filesystem::path& folder, std::vector<std::string> extra = {})
        : link_(folder / "module-port"), store_(folder / "module-store") {
        std::vector<std::string> argv{NIMBREL_MODSIM_PATH, "--link", link_.string(), "--store",
                                      store_.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ = std::make_unique<ChildProcess>(argv, ChildProcess::Options{});
        ready_ = process_->readLine().has_value();  // the port's name, once it is open
    }
    bool ready() const { return ready_; }
    std::string port() const { return link_.string(); }
    const std::filesystem::path& store() const { return store_; }

  private:
    std::filesystem::path link_;
    std::filesystem::path store_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace nimbrel::test
