#pragma once
// The rules of an address plan, for both faces: a plan file's rows (comma or semicolon separated),
// the checks that need no device, and the addresses no plan may give (this computer's own, one
// address to two devices). The command line reads plans from files; the multi-device window
// checks its grid with the same clash rule.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ipassign/IpAssignment.h"

namespace nimbrel {

class ZrnDevice;

inline constexpr std::size_t kMaxPlanRows = 4096;

/// One device's wish, from the command line or one plan row.
struct PlanRow {
    std::string where;  // "row 3" in a plan file; the device word otherwise
    std::string target;
    AddressSettings settings;
    std::string interfaceName;
};

/// Reads a plan file with a header row (device, ip, mask, gateway, dns1, dns2, dhcp, interface;
/// any case, any order). Every problem goes into `errors` with its row, and its column as the
/// header writes it.
std::vector<PlanRow> readAssignmentPlan(const std::filesystem::path& path, std::vector<std::string>& errors);

using IsLocalAddress = std::function<bool(const std::string&)>;

/// An address a plan wants to give, and where the wish comes from ("row 3").
struct AddressClaim {
    std::string where;
    std::string ipAddress;
};

struct AddressClash {
    enum class Kind { ThisComputer, GivenTwice };
    Kind kind;
    std::string where;
    std::string ipAddress;
    std::string firstWhere;  // GivenTwice: the claim that had it first
};

/// Claims no plan may make, in claim order: two devices given one address would both be lost to
/// the network, and this computer's own address to any of them.
std::vector<AddressClash> findAddressClashes(const std::vector<AddressClaim>& claims,
                                             const IsLocalAddress& isLocalAddress);
/// "198.18.0.6 is this computer's", "198.18.0.20 is already given to row 2".
std::string addressClashText(const AddressClash& clash);

/// The checks that need no device: device words, settings, one row per device, and the clashes.
void checkPlanRows(const std::vector<PlanRow>& rows, const IsLocalAddress& isLocalAddress,
                   std::vector<std::string>& errors);

/// Omitted settings keep the device's current ones: a device without a description is always
/// sent all of them, so they come from what discovery reported.
AddressSettings withKeptSettings(const ZrnDevice& device, AddressSettings settings);

}  // namespace nimbrel
