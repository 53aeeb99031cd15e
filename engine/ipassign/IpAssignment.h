#pragma once
// New IP settings for one device or many: the checks both faces make, the set-values triples for
// devices with and without a description of their interfaces, consecutive address generation, and
// the job that sends the changes and takes a confirmed address into the device record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatus.h"
#include "platform/ChangeSignal.h"
#include "protocol/CommandMessages.h"
#include "protocol/json/NetworkDescription.h"

namespace nimbrel {

class JobRunner;

inline constexpr std::string_view kSettingIpAddress = "ipAddress", kSettingNetmask = "netmask",
                                  kSettingGateway = "gateway", kSettingPrimaryDns = "primaryDns",
                                  kSettingSecondDns = "secondDns", kSettingDhcp = "dhcp";

/// The texts of a DHCP triple.
inline constexpr std::string_view kDhcpEnable = "ENABLE", kDhcpDisable = "DISABLE";

struct AddressSettings {
    std::string ipAddress, netmask, gateway, primaryDns, secondDns;
    bool dhcp = false;
};

/// The multi-device grid's check: longer than 6 characters, three dots, dotted IPv4, not 255.255.255.255.
bool isValidIpText(std::string_view text);

/// Consecutive addresses from `start` for `rows` rows, skipping this computer's own addresses;
/// `sameForAll` repeats `start` unchecked. `error` is "IPs are not enough." or "IP is invalid." (no addresses
/// then).
struct GeneratedAddresses {
    std::vector<std::string> addresses;
    std::string error;
};
GeneratedAddresses generateAddresses(std::string_view start, std::size_t rows, bool sameForAll,
                                     const std::function<bool(const std::string&)>& isLocalAddress);

/// The six netDev1 triples for a device that does not describe its interfaces.
std::vector<SetInfoPair> firstInterfaceTriples(const AddressSettings& settings);
/// The triples for one described interface: only the settings the model offers there, with the model's
/// section and key.
std::vector<SetInfoPair> describedTriples(const NetworkDescription& model, int interfaceIdx,
                                          const AddressSettings& settings);

/// One grid/CSV row (named apart from the platform's address-table row). Its check gives
/// the message of the first bad cell, e.g. "Subnet mask: 255.255.0 is not valid." (address always, others
/// when not empty).
struct IpAddressRow {
    std::string mac, ipAddress, netmask, gateway, primaryDns, secondDns;
};
std::optional<std::string> checkAddressRow(const IpAddressRow& row);

/// The command line's stricter check of static settings: every given text a valid address, the
/// mask contiguous, the gateway inside the subnet of address and mask. The first problem, or none.
std::optional<std::string> checkStaticSettings(const AddressSettings& settings);

/// One device's planned change.
struct Assignment {
    DevicePtr device;
    std::vector<SetInfoPair> triples;
    std::string newAddress;  // empty for DHCP
};

/// What an empty setting of a described interface means: the window's grid shows every current
/// value, so an emptied cell clears the item; the command line leaves out what was not given, so
/// the device keeps it.
enum class EmptySettings { Clear, Keep };

/// The change for one device: the first interface's triples without a description, the described
/// interface's otherwise (`interfaceName` as findInterface takes it; the device's own interface
/// when empty). A DHCP change on a described interface without a "dhcp" item, or any change the
/// model does not offer there, gives none and the reason in `error`.
std::optional<Assignment> planAssignment(const DevicePtr& device, const AddressSettings& settings,
                                         std::string_view interfaceName, std::string* error,
                                         EmptySettings empty = EmptySettings::Clear);

/// How long an assignment waits for the devices' answers, in seconds (the window's ticks of one
/// second): the connect time-out, at least 20.
inline constexpr int kMinimumAssignmentWait = 20;
int ipAssignmentWaitSeconds(int connectTimeout);

/// Sends every assignment's set-values command and waits for all answers (devices that share an
/// address one at a time, pinned), on the job runner. A device record takes its new address (and the
/// client and host route/neighbour pin follow) only when the device answered status 0 and the change
/// was not to DHCP.
class IpAssignmentJob {
  public:
    struct Outcome {
        DevicePtr device;
        JobStatus status;
        bool ok;
        std::string oldAddress, newAddress;
        std::string text;
    };
    IpAssignmentJob(SearchManager& manager, std::vector<Assignment> assignments);
    ~IpAssignmentJob();  // cancels and waits
    IpAssignmentJob(const IpAssignmentJob&) = delete;
    IpAssignmentJob& operator=(const IpAssignmentJob&) = delete;

    void start();
    void cancel();
    bool finished() const;
    bool wait(const std::stop_token& stop = {},
              ChangeSignal::Clock::time_point deadline = ChangeSignal::Clock::time_point::max());
    std::vector<Outcome> outcomes() const;  // in assignment order; status "Wait"/"Running" until final

  private:
    SearchManager& manager_;
    const std::vector<Assignment> assignments_;
    std::vector<std::string> oldAddresses_;
    std::unique_ptr<JobRunner> runner_;
};

}  // namespace nimbrel
