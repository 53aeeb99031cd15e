#include "engine/ipassign/IpAssignment.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"
#include "engine/jobs/MultiDeviceWorkThread.h"
#include "platform/NetworkInterfaces.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

namespace {

constexpr std::string_view kFirstSection = "netDev1";

std::string dhcpText(bool dhcp) {
    return std::string(dhcp ? kDhcpEnable : kDhcpDisable);
}

// The first octet is the top byte: 0xC0A80105 gives 192.168.1.5.
std::string dottedText(std::uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

bool isContiguousMask(std::uint32_t mask) {
    const std::uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

/// Sends each device its planned triples with the set-values command, and lets a confirmed
/// address into the record before the job reports the device done.
class IpAssignmentWorkThread : public MultiDeviceWorkThread {
  public:
    IpAssignmentWorkThread(SearchManager& manager, JobKind kind, Devices devices,
                           std::map<const ZrnDevice*, Assignment> plan)
        : MultiDeviceWorkThread(manager, kind, std::move(devices)), plan_(std::move(plan)) {}
    // Joined here and not left to the base class: by the time the base destructor runs, `plan_`
    // and the overrides below are gone.
    ~IpAssignmentWorkThread() override { joinAll(); }

  protected:
    std::optional<std::uint32_t> queueCommand(ZrnDevice& device, CommandWatch watch) override {
        if (kind_ != JobKind::AssignIp) return std::nullopt;
        const auto it = plan_.find(&device);
        // A device without a plan has nothing to be sent and fails rather than pass unseen.
        return it == plan_.end() ? 0 : device.setValues(it->second.triples, std::move(watch));
    }

    void commandFinished(const DevicePtr& device, JobStatus status) override {
        const auto it = plan_.find(device.get());
        // Only a success may change the record. With DHCP the new address is empty because it is
        // not known here, and the recorded one is kept.
        if (it == plan_.end() || status != JobStatus::Success) return;
        const std::string& address = it->second.newAddress;
        if (!address.empty() && address != device->currentIp()) manager_.moveDeviceAddress(*device, address);
    }

  private:
    const std::map<const ZrnDevice*, Assignment> plan_;
};

}  // namespace

bool isValidIpText(std::string_view text) {
    if (text.size() <= 6 || std::count(text.begin(), text.end(), '.') != 3) return false;
    const auto value = parseDottedIpv4(text);
    return value && *value != 0xFFFFFFFFu;
}

// Counts up from `start` within its last octet, one address per row, stepping over those
// `isLocalAddress` claims. On an error the list is empty, never partial. With `sameForAll` the
// start text is copied to each row unchecked.
GeneratedAddresses generateAddresses(std::string_view start, std::size_t rows, bool sameForAll,
                                     const std::function<bool(const std::string&)>& isLocalAddress) {
    GeneratedAddresses out;
    if (sameForAll) {
        out.addresses.assign(rows, std::string(start));
        return out;
    }
    const auto value = parseDottedIpv4(start);
    if (!value || *value == 0) {
        out.error = "IP is invalid.";
        return out;
    }
    const std::uint32_t prefix = *value & 0xFFFFFF00u;
    std::uint32_t last = *value & 0xFFu;
    // The last usable octet is 254. From 250, five rows fit (250 to 254), and 255 - 250 = 5 lets
    // them through; six rows are refused.
    if (255 - last < rows) {
        out.error = "IPs are not enough.";
        return out;
    }
    for (std::size_t row = 0; row < rows; ++row) {
        std::string candidate = dottedText(prefix | last);
        while (isLocalAddress && isLocalAddress(candidate)) {
            ++last;
            candidate = dottedText(prefix | last);
        }
        // Skipping this computer's addresses may run past the last host: that is too few
        // addresses, not a broadcast address or an octet above 255.
        if (last > 254) {
            out.addresses.clear();
            out.error = "IPs are not enough.";
            return out;
        }
        out.addresses.push_back(std::move(candidate));
        ++last;
    }
    return out;
}

std::vector<SetInfoPair> firstInterfaceTriples(const AddressSettings& settings) {
    const std::string section(kFirstSection);
    return {{section, "ipv4Addr", settings.ipAddress},  {section, "ipv4Mask", settings.netmask},
            {section, "ipv4GateWay", settings.gateway}, {section, "ipv4dns1", settings.primaryDns},
            {section, "ipv4dns2", settings.secondDns},  {section, "dhcp", dhcpText(settings.dhcp)}};
}

// Looks up where the model keeps each setting of the interface and pairs that section and item
// with the value. A setting the model lacks is left out silently, where `planAssignment` refuses
// one that was given a value.
std::vector<SetInfoPair> describedTriples(const NetworkDescription& model, int interfaceIdx,
                                          const AddressSettings& settings) {
    const std::array<std::pair<std::string_view, std::string>, 6> values{{
        {kSettingIpAddress, settings.ipAddress},
        {kSettingNetmask, settings.netmask},
        {kSettingGateway, settings.gateway},
        {kSettingPrimaryDns, settings.primaryDns},
        {kSettingSecondDns, settings.secondDns},
        {kSettingDhcp, dhcpText(settings.dhcp)},
    }};
    std::vector<SetInfoPair> out;
    for (const auto& [setting, value] : values) {
        if (const ConfigItem* item = findSettingItem(model, setting, interfaceIdx)) {
            out.push_back({item->section, item->item, value});
        }
    }
    return out;
}

int ipAssignmentWaitSeconds(int connectTimeout) {
    return std::max(connectTimeout, kMinimumAssignmentWait);
}

// Stops at the first bad cell. Only the IP address must be filled: `10.0.0` as gateway gives
// "Gateway: 10.0.0 is not valid.", while an empty gateway passes.
std::optional<std::string> checkAddressRow(const IpAddressRow& row) {
    const std::array<std::pair<std::string_view, const std::string*>, 5> cells{{
        {"IP address", &row.ipAddress},
        {"Subnet mask", &row.netmask},
        {"Gateway", &row.gateway},
        {"Primary DNS Server", &row.primaryDns},
        {"Secondary DNS Server", &row.secondDns},
    }};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& [header, text] = cells[i];
        if (i > 0 && text->empty()) continue;
        if (!isValidIpText(*text)) return std::string(header) + ": " + *text + " is not valid.";
    }
    return std::nullopt;
}

std::optional<std::string> checkStaticSettings(const AddressSettings& settings) {
    if (auto problem = checkAddressRow({{},
                                        settings.ipAddress,
                                        settings.netmask,
                                        settings.gateway,
                                        settings.primaryDns,
                                        settings.secondDns})) {
        return problem;
    }
    // The row check has passed, so parsing a filled field cannot fail and the results are
    // dereferenced untested. The mask may still be empty, which is why that is ruled out before it
    // is parsed.
    const std::uint32_t address = *parseDottedIpv4(settings.ipAddress);
    if (address == 0) return "IP address: 0.0.0.0 is not valid.";
    if (settings.netmask.empty()) return "Subnet mask: a mask is needed with an address.";
    const std::uint32_t mask = *parseDottedIpv4(settings.netmask);
    if (mask == 0 || !isContiguousMask(mask))
        return "Subnet mask: " + settings.netmask + " is not a subnet mask.";
    // Subnets of one or two addresses have no network and broadcast address to avoid.
    if (~mask > 1u && ((address & ~mask) == 0 || (address & ~mask) == ~mask)) {
        return "IP address: " + settings.ipAddress + " is not a host address in its subnet.";
    }
    // An unset gateway (empty or 0.0.0.0) leaves the device without one.
    if (!settings.gateway.empty()) {
        const std::uint32_t gateway = *parseDottedIpv4(settings.gateway);
        if (gateway != 0 && (gateway & mask) != (address & mask)) {
            return "Gateway: " + settings.gateway + " is not in the subnet of " + settings.ipAddress + "/" +
                   settings.netmask + ".";
        }
        if (gateway == address) return "Gateway: " + settings.gateway + " is the device's own address.";
    }
    return std::nullopt;
}

// A device without the interface description capability gets the fixed first section; for others
// the model names section and item of each setting. A refusal returns nothing and puts the reason
// in `error` if that is given.
std::optional<Assignment> planAssignment(const DevicePtr& device, const AddressSettings& settings,
                                         std::string_view interfaceName, std::string* error,
                                         EmptySettings empty) {
    const auto refuse = [&](std::string text) -> std::optional<Assignment> {
        if (error != nullptr) *error = std::move(text);
        return std::nullopt;
    };
    // Empty for DHCP, since the address the device will get is not known.
    Assignment out{device, {}, settings.dhcp ? std::string() : settings.ipAddress};
    if (!device->hasCapability(capability::kInterfaceDescription)) {
        if (!interfaceName.empty())
            return refuse("the device does not describe its interfaces; it has only the first one");
        if (settings.dhcp) {
            out.triples = {{std::string(kFirstSection), std::string(kSettingDhcp), std::string(kDhcpEnable)}};
        } else {
            out.triples = firstInterfaceTriples(settings);
        }
        return out;
    }
    const auto model = device->interfaceModel();
    if (!model) {
        std::string text = "Load network configuration from device failed.";
        const std::string why = device->interfaceModelError();
        if (!why.empty()) text += " " + why;
        return refuse(std::move(text));
    }
    // A named copy, because `name` is only a view and would dangle on a temporary.
    const std::string ownName = device->identity().interfaceName;
    const std::string_view name = interfaceName.empty() ? std::string_view(ownName) : interfaceName;
    const InterfaceRecord* record = findInterface(*model, name);
    if (record == nullptr) {
        std::string text = "interface \"" + std::string(name) + "\" is not described";
        const std::string mode = currentModeName(*model);
        text += mode.empty() ? std::string(" in the current operation mode")
                             : " in the operation mode \"" + mode + "\"";
        return refuse(std::move(text));
    }
    // Gives `"WAN" (eth0)`, or `"eth0" (eth0)` when there is no label.
    const std::string where = "\"" + (record->labelName.empty() ? record->ifName : record->labelName) +
                              "\" (" + record->ifName + ")";
    if (settings.dhcp) {
        // A device that describes no DHCP item for the interface would never answer the change.
        const ConfigItem* item = findSettingItem(*model, kSettingDhcp, record->idx);
        if (item == nullptr) return refuse("DHCP is not described for " + where);
        out.triples = {{item->section, item->item, std::string(kDhcpEnable)}};
        return out;
    }
    const std::array<std::pair<std::string_view, const std::string*>, 5> given{{
        {kSettingIpAddress, &settings.ipAddress},
        {kSettingNetmask, &settings.netmask},
        {kSettingGateway, &settings.gateway},
        {kSettingPrimaryDns, &settings.primaryDns},
        {kSettingSecondDns, &settings.secondDns},
    }};
    // A pass of its own, so that a refusal comes before any of these triples is built. The address
    // item must exist in any case; another one is required only if it was given a value, so a
    // device without a second DNS item is accepted as long as none is asked for.
    for (const auto& [setting, value] : given) {
        const bool needed = setting == kSettingIpAddress || !value->empty();
        if (needed && findSettingItem(*model, setting, record->idx) == nullptr) {
            return refuse(where + " offers no setting \"" + std::string(setting) + "\"");
        }
    }
    // Every item the model has goes, an empty one too: that is how a gateway or a DNS server is
    // cleared.
    for (const auto& [setting, value] : given) {
        // `Keep` leaves the device's present value in place by not sending the empty one.
        if (value->empty() && empty == EmptySettings::Keep) continue;
        if (const ConfigItem* item = findSettingItem(*model, setting, record->idx))
            out.triples.push_back({item->section, item->item, *value});
    }
    // A static address goes with DHCP switched off. An interface without a DHCP item has nothing
    // to switch, which is no reason to refuse.
    if (const ConfigItem* item = findSettingItem(*model, kSettingDhcp, record->idx)) {
        out.triples.push_back({item->section, item->item, std::string(kDhcpDisable)});
    }
    return out;
}

// The vectors filled here share one order, so index i means the same device in the assignments,
// the old addresses, the statuses and the audit details. A device should occur once: `emplace`
// keeps the first plan of a repeated one.
IpAssignmentJob::IpAssignmentJob(SearchManager& manager, std::vector<Assignment> assignments)
    : manager_(manager), assignments_(std::move(assignments)) {
    Devices devices;
    std::map<const ZrnDevice*, Assignment> plan;
    std::vector<std::string> details;  // the settings sent, for the audit trail
    for (const Assignment& assignment : assignments_) {
        // Taken now, since a confirmed change moves the device's record to the new address.
        oldAddresses_.push_back(assignment.device->currentIp());
        devices.push_back(assignment.device);
        plan.emplace(assignment.device.get(), assignment);
        std::string detail;
        for (const SetInfoPair& triple : assignment.triples) {
            detail += (detail.empty() ? "" : " ") + triple.key + "=" + triple.value;
        }
        details.push_back(std::move(detail));
    }
    runner_ = std::make_unique<JobRunner>(
        manager_, JobKind::AssignIp, std::move(devices),
        [plan = std::move(plan)](SearchManager& m, JobKind kind,
                                 Devices d) mutable -> std::unique_ptr<MultiDeviceWorkThread> {
            // The plan moves on into the thread, so this factory serves for one call.
            auto thread = std::make_unique<IpAssignmentWorkThread>(m, kind, std::move(d), std::move(plan));
            // The connect (con_t), the second after it and the answer together take as long as
            // the window waits.
            const int connect = std::max(m.connectTimeout(), 0);
            // The answer gets what the connect and its extra second leave of the total: a total of
            // 20 with a connect timeout of 5 leaves 14. A timeout at or above the minimum wait
            // makes the difference -1, which becomes 0.
            thread->setAnswerWait(
                std::chrono::seconds(std::max(ipAssignmentWaitSeconds(connect) - connect - 1, 0)));
            return thread;
        });
    runner_->setAuditDetails(std::move(details));
}

IpAssignmentJob::~IpAssignmentJob() = default;  // the runner cancels and waits

void IpAssignmentJob::start() {
    runner_->start();
}

void IpAssignmentJob::cancel() {
    runner_->cancel();
}

bool IpAssignmentJob::finished() const {
    return runner_->finished();
}

bool IpAssignmentJob::wait(const std::stop_token& stop, ChangeSignal::Clock::time_point deadline) {
    return runner_->wait(stop, deadline);
}

// One status snapshot serves all rows. Without a success, a device still being worked on included,
// the old address is also given as the new one.
std::vector<IpAssignmentJob::Outcome> IpAssignmentJob::outcomes() const {
    std::vector<Outcome> out;
    const std::vector<JobStatus> statuses = runner_->statuses();
    for (std::size_t i = 0; i < assignments_.size(); ++i) {
        const Assignment& assignment = assignments_[i];
        Outcome outcome{assignment.device, statuses[i], false, oldAddresses_[i], {}, {}};
        outcome.ok = outcome.status == JobStatus::Success;
        outcome.newAddress =
            outcome.ok ? (assignment.newAddress.empty() ? std::string("DHCP") : assignment.newAddress)
                       : outcome.oldAddress;
        outcome.text = std::string(jobStatusText(outcome.status));
        if (outcome.status == JobStatus::Failed) {
            // The errors are keyed `section|key`, such as `netDev1|ipv4Addr`. Only keys this job
            // sent are looked up, so an error on another setting stays out of the text.
            const auto errors = assignment.device->setErrorsSnapshot();
            for (const SetInfoPair& triple : assignment.triples) {
                const auto it = errors.find(triple.section + "|" + triple.key);
                if (it != errors.end())
                    outcome.text += "; " + triple.section + "|" + triple.key + ": " + it->second;
            }
        }
        out.push_back(std::move(outcome));
    }
    return out;
}

}  // namespace nimbrel
