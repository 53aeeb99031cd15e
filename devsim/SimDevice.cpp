/*
 * Models one simulated device: its discovery answer, its section|key values, its current address
 * and the state of a firmware upgrade. The constructor builds the answer datagram once as a
 * template; answerFor patches a copy for each requester, so a new address or firmware has to be
 * written into the template too. A set-values request goes through applySet, which stores the
 * values and only reports a new address; moveTo then takes it. An upgrade runs through
 * startUpgrade, takeTransferBytes, commit, writeProgress and reboot, which share the byte counts
 * and the write start. valuesMutex_ guards the values and the address text. AddressIndex finds
 * devices by address.
 */
#include "devsim/SimDevice.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "protocol/ByteOrder.h"
#include "protocol/Discovery.h"

namespace nimbrel::devsim {

namespace {

constexpr std::uint16_t kInterfaceNameFlag = 0x4;
constexpr std::uint16_t kDescriptionFlag = 0x2;
constexpr const char* kUptimeKey = "board|systemUptime";

// The offset counts from the end of the frame header, and the datagram must already be long enough
// for the slot. The whole slot is zeroed first, so a short text leaves nothing of a longer one
// written earlier; a text that is too long is cut.
void putSlot(std::vector<std::uint8_t>& datagram, answer_slot::Slot slot, std::string_view text) {
    std::uint8_t* at = datagram.data() + kFrameHeaderSize + slot.offset;
    std::fill_n(at, slot.size, 0);
    // Every slot keeps its terminating NUL.
    std::memcpy(at, text.data(), std::min(text.size(), slot.size - 1));
}

// Derives three length fields from the datagram's current size, each counted from a different
// start, so it has to run again after a resize.
void setLengths(std::vector<std::uint8_t>& datagram) {
    const std::size_t n = datagram.size();
    writeBe32(datagram.data() + wire::kTailLength, static_cast<std::uint32_t>(n - kClearHeaderSize));
    writeBe16(datagram.data() + wire::kSectionLength, static_cast<std::uint16_t>(n - kSectionStart));
    writeBe16(datagram.data() + wire::kPayloadLength, static_cast<std::uint16_t>(n - kFrameHeaderSize));
}

}  // namespace

// Throws std::invalid_argument when the profile's address is not dotted IPv4. The cipher is used
// during construction only: the answer for the firmware after an upgrade is prepared here too, so
// reboot needs no cipher.
SimDevice::SimDevice(DeviceProfile profile, const PayloadCipher& cipher) : profile_(std::move(profile)) {
    in_addr a{};
    if (::inet_pton(AF_INET, profile_.ip.c_str(), &a) != 1)
        throw std::invalid_argument("bad device IP " + profile_.ip);
    // Kept in network byte order as inet_pton delivers it, so AddressIndex lookups must pass
    // addresses in that order.
    ip_ = a.s_addr;
    ipText_ = profile_.ip;

    std::size_t length = kDiscoveryAnswerMinSize;
    // One byte more than the name, left zero as its terminator: "br0" adds 4 bytes.
    if (profile_.flags & kInterfaceNameFlag) length += profile_.interfaceName.size() + 1;
    answer_.assign(length, 0);

    FrameHeader h;
    h.flags = profile_.flags;
    h.sectionCount = 1;
    h.sequence = 0;
    h.senderMac = profile_.headerMac.value_or(profile_.macBytes);
    h.kind = kKindSearchAnswer;
    h.group = 1;
    h.command = kCommandSearchAnswer;
    h.itemCount = 1;
    headerToNetwork(h, std::span<std::uint8_t, kFrameHeaderSize>(answer_.data(), kFrameHeaderSize));
    setLengths(answer_);

    putSlot(answer_, answer_slot::kModelName, profile_.model);
    putSlot(answer_, answer_slot::kIpAddress, profile_.ip);
    putSlot(answer_, answer_slot::kMacText, profile_.mac);
    putSlot(answer_, answer_slot::kSubnetMask, profile_.mask);
    putSlot(answer_, answer_slot::kGateway, profile_.gateway);
    putSlot(answer_, answer_slot::kDns1, profile_.dns1);
    putSlot(answer_, answer_slot::kDns2, profile_.dns2);
    // Must follow the identity's texts, because the last write to a slot is the one that stays.
    for (const auto& [name, text] : profile_.answerSlots)
        putSlot(answer_, answerSlotsByName().at(name), text);
    if (profile_.flags & kInterfaceNameFlag) {
        std::memcpy(answer_.data() + kFrameHeaderSize + answer_slot::kInterfaceName,
                    profile_.interfaceName.data(), profile_.interfaceName.size());
    }
    // The copy is taken while everything but the firmware slot is filled in, so the two answers
    // differ in that slot alone.
    if (profile_.newFirmware) {
        upgradedAnswer_ = answer_;
        writeFirmwareSlot(upgradedAnswer_, *profile_.newFirmware, cipher);
    }
    writeFirmwareSlot(answer_, profile_.firmware, cipher);

    // A MAC of 00:11:22:AA:BB:CC gives the name suffix "AABBCC" and the serial "NB001122AABBCC";
    // the buffers hold exactly these 6 and 14 characters plus the NUL.
    const MacAddress& m = profile_.macBytes;
    char tail[7];
    std::snprintf(tail, sizeof tail, "%02X%02X%02X", m[3], m[4], m[5]);
    char serial[15];
    std::snprintf(serial, sizeof serial, "NB%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    MutexLock guard(valuesMutex_);
    values_ = {
        {"board|modelName", profile_.model},
        {"board|firmwareVersion", profile_.firmware},
        {"board|deviceName", profile_.model + "-" + tail},
        {"board|serialNO", serial},
        {"netDev1|ipv4Addr", profile_.ip},
        {"netDev1|ipv4Mask", profile_.mask},
        {"netDev1|ipv4GateWay", profile_.gateway},
        {"netDev1|ipv4dns1", profile_.dns1},
        {"netDev1|ipv4dns2", profile_.dns2},
        {"netDev1|dhcp", "DISABLE"},
    };
    // Selects which pair of keys applySet watches for a new address or DHCP; moveTo writes the
    // address back under the same key.
    const bool described = (profile_.flags & kDescriptionFlag) != 0;
    addressKey_ = described ? "lan|ipaddr" : "netDev1|ipv4Addr";
    maskKey_ = described ? "lan|netmask" : "netDev1|ipv4Mask";
    dhcpKey_ = described ? "lan|proto" : "netDev1|dhcp";
    if (described) {
        // These come on top of the netDev1 entries, which stay readable on a described device as
        // well.
        values_.insert({{"lan|ipaddr", profile_.ip},
                        {"lan|netmask", profile_.mask},
                        {"lan|dns1", profile_.dns1},
                        {"lan|proto", "DISABLE"},
                        {"wan|ipaddr", "0.0.0.0"},
                        {"wan|netmask", "0.0.0.0"},
                        {"wan|gateway", ""},
                        {"wan|proto", "ENABLE"}});
    }
    // Runs last so that configured values replace generated ones. A configured uptime is then
    // served as a fixed text, since value looks here before computing one.
    for (const auto& [key, value] : profile_.values) values_[key] = value;
}

// An enciphered field is copied in as raw bytes, bypassing putSlot, which would reserve the slot's
// last byte for a NUL.
void SimDevice::writeFirmwareSlot(std::vector<std::uint8_t>& answer, const std::string& firmware,
                                  const PayloadCipher& cipher) const {
    if (profile_.flags & kCipherFlag) {
        const auto field = cipher.encipherFirmwareVersion(firmware);
        std::copy(field.begin(), field.end(),
                  answer.begin() + kFrameHeaderSize + answer_slot::kFirmwareVersion.offset);
    } else {
        putSlot(answer, answer_slot::kFirmwareVersion, firmware);
    }
}

// Starting again discards the bytes and digest of an earlier transfer. A refused start leaves the
// earlier state as it was.
bool SimDevice::startUpgrade(std::uint32_t size) {
    if (profile_.misbehaves(Misbehaviour::RefuseUpgrade)) return false;
    expected_ = size;
    received_ = 0;
    md5_ = Md5Stream();
    writeStarted_ = false;
    return true;
}

// Returns the MD5 in hex on the arrival that completes the announced size, otherwise nothing.
// Surplus bytes are ignored and not hashed: with 10 announced and 8 received, an arrival of 5 adds
// only 2.
std::optional<std::string> SimDevice::takeTransferBytes(std::span<const std::uint8_t> bytes) {
    if (!expectsTransfer()) return std::nullopt;
    const std::uint32_t room = *expected_ - received_;
    const auto taken = bytes.first(std::min<std::size_t>(bytes.size(), room));
    md5_.update(taken);
    received_ += static_cast<std::uint32_t>(taken.size());
    // An empty file is complete on its first (empty) arrival; a later one is not counted again.
    if (received_ == *expected_ && (!taken.empty() || *expected_ == 0)) return toHex(md5_.finish());
    return std::nullopt;
}

// Asking has a side effect: with CutFirstTransfer the first call uses up the cut and later calls
// return false, so ask once per transfer.
bool SimDevice::cutsThisTransfer() {
    if (profile_.misbehaves(Misbehaviour::CutTransfer)) return true;
    if (!profile_.misbehaves(Misbehaviour::CutFirstTransfer) || transfersCut_ > 0) return false;
    ++transfersCut_;
    return true;
}

// Fails before a start or while bytes are missing. Success starts the clock that writeProgress
// measures from.
bool SimDevice::commit(Clock::time_point now) {
    if (!expected_ || received_ != *expected_) return false;
    writeStarted_ = true;
    writeStart_ = now;
    return true;
}

std::uint16_t SimDevice::writeProgress(Clock::time_point now) const {
    if (!writeStarted_) return 0;
    if (profile_.misbehaves(Misbehaviour::NeverFinishWriting)) return 50;
    // Answered before the division below, which would otherwise divide by zero.
    if (profile_.writeMs == 0) return 100;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - writeStart_).count();
    // With writeMs 3000, 1500 ms give 50; 4000 ms would give 133 and are capped at 100.
    return static_cast<std::uint16_t>(std::min<long long>(100, elapsed * 100 / profile_.writeMs));
}

// The new firmware takes effect only if the commit code is 0 and writing has reached 100; a reboot
// at 99 keeps the old version. Either way the upgrade state is cleared, and another upgrade needs
// a new start.
void SimDevice::reboot(Clock::time_point now) {
    const bool written = writeStarted_ && profile_.commitCode == 0 && writeProgress(now) == 100;
    if (written && profile_.newFirmware) {
        answer_ = upgradedAnswer_;
        profile_.firmware = *profile_.newFirmware;
        MutexLock guard(valuesMutex_);
        values_["board|firmwareVersion"] = profile_.firmware;
    }
    expected_.reset();
    writeStarted_ = false;
}

// Returns false for a request to drop. Dropped requests count too: with dropFirst 2 and dropEvery
// 3, requests 1, 2, 3 and 6 are dropped while 4 and 5 pass.
bool SimDevice::takeRequest() {
    ++requests_;
    if (requests_ <= profile_.dropFirst) return false;
    if (profile_.dropEvery != 0 && requests_ % profile_.dropEvery == 0) return false;
    return true;
}

std::vector<std::uint8_t> SimDevice::answerFor(const MacAddress& requesterMac,
                                               std::string_view requestIp) const {
    // Works on a copy, so neither the requester's fields nor a deliberate defect stays in the
    // template.
    std::vector<std::uint8_t> datagram = answer_;
    std::copy(requesterMac.begin(), requesterMac.end(), datagram.begin() + wire::kReceiverMac);
    putSlot(datagram, answer_slot::kHostIp, requestIp);

    // Each broken form breaks exactly one acceptance rule, so a receiver that accepts it shows
    // which rule it misses.
    switch (profile_.malformed) {
        case Malformation::None:
            break;
        case Malformation::Short:
            datagram.resize(kDiscoveryAnswerMinSize - 1);
            // The lengths are made to match the cut datagram, leaving its size, one byte under the
            // minimum, as the only defect.
            setLengths(datagram);
            break;
        case Malformation::BadSectionLength:
            // Declares one byte more than the section really has.
            writeBe16(datagram.data() + wire::kSectionLength,
                      static_cast<std::uint16_t>(datagram.size() - kSectionStart + 1));
            break;
        case Malformation::BadKind:
            datagram[wire::kKind] = kKindSearchAnswer - 1;
            break;
        case Malformation::BadCommand:
            writeBe16(datagram.data() + wire::kCommand, kCommandSearchAnswer + 1);
            break;
    }
    return datagram;
}

// A stored value wins; the uptime is computed at each call when none is stored, and other unknown
// keys give nothing.
std::optional<std::string> SimDevice::value(const std::string& key) const {
    MutexLock guard(valuesMutex_);
    if (const auto it = values_.find(key); it != values_.end()) return it->second;
    if (key == kUptimeKey) return uptimeText();
    return std::nullopt;
}

void SimDevice::setValue(const std::string& key, std::string value) {
    MutexLock guard(valuesMutex_);
    values_[key] = std::move(value);
}

std::string SimDevice::ipText() const {
    MutexLock guard(valuesMutex_);
    return ipText_;
}

// Stores every pair, then returns the address the device should move to, or nothing if it stays.
// When a key occurs twice the later pair counts, and DHCP wins over a fixed address in the same
// set. setValue and ipText lock the mutex themselves, so it is not held here.
std::optional<std::string> SimDevice::applySet(const std::vector<SetInfoPair>& accepted, bool mayMove) {
    std::optional<std::string> address;
    bool dhcp = false;
    for (const SetInfoPair& triple : accepted) {
        const std::string key = triple.section + "|" + triple.key;
        setValue(key, triple.value);
        if (key == addressKey_) address = triple.value;
        if (key == dhcpKey_) dhcp = triple.value == "ENABLE";
    }
    const std::string current = ipText();
    if (!mayMove) return std::nullopt;
    if (dhcp) {
        // A lease from the pool; without one the device keeps the address it has.
        if (pool_ == nullptr || pool_->free.empty()) return std::nullopt;
        // Removed from the pool right away, so the next device to draw from it gets a different
        // entry.
        std::string lease = std::move(pool_->free.front());
        pool_->free.pop_front();
        return lease;
    }
    in_addr parsed{};
    // An address that is unchanged or not valid IPv4 causes no move.
    if (!address || *address == current || ::inet_pton(AF_INET, address->c_str(), &parsed) != 1)
        return std::nullopt;
    return address;
}

// The address lives in several places, and all are updated here: the text, the stored value, both
// answer templates and the number. A text that is not IPv4 changes none of them.
void SimDevice::moveTo(const std::string& ip) {
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return;
    {
        MutexLock guard(valuesMutex_);
        ipText_ = ip;
        values_[addressKey_] = ip;
    }
    putSlot(answer_, answer_slot::kIpAddress, ip);
    // Empty when the profile has no new firmware. Without this write, a reboot after an upgrade
    // would announce the old address again.
    if (!upgradedAnswer_.empty()) putSlot(upgradedAnswer_, answer_slot::kIpAddress, ip);
    ip_ = a.s_addr;
    // Switches address lookups from the configured map to a scan of the devices.
    anyMoved_ = true;
}

// Several devices may share one address. The index holds plain pointers, so the devices must
// outlive it.
AddressIndex::AddressIndex(const std::vector<SimDevice*>& devices) : devices_(devices) {
    for (SimDevice* device : devices_) configured_.emplace(device->ip(), device);
}

// The map keeps the configured addresses and is not updated by moves, so once any device has
// moved, each one is asked for its current address instead.
std::vector<SimDevice*> AddressIndex::at(std::uint32_t ip) const {
    std::vector<SimDevice*> out;
    if (SimDevice::anyMoved()) {
        for (SimDevice* device : devices_) {
            if (device->ip() == ip) out.push_back(device);
        }
        return out;
    }
    const auto [first, last] = configured_.equal_range(ip);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
}

// Returns null when no device has the address.
SimDevice* AddressIndex::first(std::uint32_t ip) const {
    const std::vector<SimDevice*> found = at(ip);
    return found.empty() ? nullptr : found.front();
}

// A configured document is returned as it stands, whether the running or the saved one is asked
// for. Otherwise the JSON is built from the current values, with the mutex held throughout so that
// they belong together.
std::string SimDevice::networkDocument(bool running) const {
    if (profile_.networkDocument) return *profile_.networkDocument;
    MutexLock guard(valuesMutex_);
    // Reads the map directly because the mutex is already held and value would lock it again. The
    // analysis is switched off since it does not see the enclosing guard inside a lambda. A
    // missing key gives an empty text.
    const auto valueOf = [this](const std::string& key) NIMBREL_NO_THREAD_SAFETY_ANALYSIS {
        const auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    };
    const auto ints = [](std::initializer_list<int> list) {
        Json::Value out(Json::arrayValue);
        for (int v : list) out.append(v);
        return out;
    };
    Json::Value doc;
    doc["success"] = true;
    doc["version"] = 2;
    doc["currentopMode"] = profile_.opMode;
    const auto mode = [&](const char* key, const char* value, int idx) {
        Json::Value m;
        m["key"] = key;
        m["value"] = value;
        m["idx"] = idx;
        doc["opMode"].append(m);
    };
    mode("ap", "Access Point", 0);
    mode("client", "Client", 1);
    // LAN in every mode, WLAN in the first only, WAN in both with settings of its own.
    const auto iface = [&](const char* name, const char* label, int idx, Json::Value modes) {
        Json::Value i;
        i["ifName"] = name;
        i["LabelName"] = label;
        i["idx"] = idx;
        i["opMode"] = std::move(modes);
        doc["ifInfo"].append(i);
    };
    iface("br0", "LAN", 0, ints({0, 1}));
    iface("ath0", "WLAN", 1, ints({0}));
    iface("eth1", "WAN", 2, ints({0, 1}));
    // Entries with the same setting name collect in one config array, in call order. The interface
    // index must be the idx given to iface above: 0 for br0, 2 for eth1.
    const auto item = [&](const char* setting, const char* section, const char* key, const char* label,
                          int interfaceIdx, Json::Value modes) {
        Json::Value c;
        c["section"] = section;
        c["item"] = key;
        c["value"] = valueOf(std::string(section) + "|" + key);
        c["label"] = label;
        c["supportIf"] = ints({interfaceIdx});
        c["opMode"] = std::move(modes);
        doc["uiInfo"][setting]["config"].append(c);
    };
    item("ipAddress", "lan", "ipaddr", "IP Address", 0, ints({0, 1}));
    item("ipAddress", "wan", "ipaddr", "WAN IP Address", 2, ints({0, 1}));
    item("netmask", "lan", "netmask", "Subnet Mask", 0, ints({0, 1}));
    item("netmask", "wan", "netmask", "WAN Subnet Mask", 2, ints({0, 1}));
    item("gateway", "wan", "gateway", "WAN Gateway", 2, ints({0, 1}));
    item("primaryDns", "lan", "dns1", "DNS Server", 0, ints({0, 1}));
    // The saved document offers DHCP on the LAN in the other mode only.
    item("dhcp", "lan", "proto", "DHCP", 0, running ? ints({0, 1}) : ints({1}));
    item("dhcp", "wan", "proto", "WAN DHCP", 2, ints({0, 1}));
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, doc);
}

std::string SimDevice::uptimeText() const {
    // The steady clock keeps the uptime from jumping when the system time is changed. For example,
    // 93784 seconds read "1 days, 02:03:04".
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
    char text[48];
    std::snprintf(text, sizeof text, "%lld days, %02lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 86400), static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string SimDevice::interfaceTitle() const {
    return profile_.interfaceTitle.value_or(profile_.model);
}

std::vector<InterfaceSpec> SimDevice::interfaces() const {
    if (profile_.interfaces) return *profile_.interfaces;
    // Two interfaces so a reader meets more than one block, a two-line SSID list as a device with
    // several wireless networks reports it, and a signal level that names its picture.
    using namespace interface_item;
    // The uptime can be dereferenced unchecked because value falls back to a computed text for
    // that key.
    return {
        {"LAN",
         {{1,
           "Status",
           {{kText, "IP address", ipText()},
            {kText, "MAC address", profile_.mac},
            {kText, "Uptime", *value(kUptimeKey)}}}}},
        {"WLAN", {{2, "Wireless", {{kList, "SSID", "net-a\nnet-b"}, {kSignal, "Signal", "4"}}}}},
    };
}

}  // namespace nimbrel::devsim
