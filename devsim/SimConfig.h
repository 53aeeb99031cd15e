#pragma once
// The simulator's configuration file: the devices to simulate and the key seed they share.

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "devsim/DeviceSpec.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

class SimConfig {
  public:
    /// A configuration that cannot be used; the text names the offending field.
    class Error : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    /// Parses the JSON text; throws `Error` on anything malformed, unknown or out of range.
    static SimConfig parse(std::string_view jsonText);
    /// Reads and parses a file; throws `Error`, also when the file cannot be read.
    static SimConfig load(const std::filesystem::path& path);

    const std::vector<DeviceSpec>& devices() const { return devices_; }
    const CipherKey& keySeed() const { return keySeed_; }

  private:
    std::vector<DeviceSpec> devices_;
    CipherKey keySeed_{};
};

}  // namespace nimbrel::devsim
