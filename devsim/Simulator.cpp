/*
 * Builds the devices of one simulation from its configuration and runs their network sides around
 * one event loop. The constructor creates the devices; start then opens the record and binds
 * discovery, firmware transfer, commands and web in turn, so an exception from one of them leaves
 * the later ones unopened. The sides share the same device objects through plain pointers.
 */
#include "devsim/Simulator.h"

#include "devsim/CommandServer.h"
#include "devsim/DiscoveryResponder.h"
#include "devsim/FirmwareReceiver.h"
#include "devsim/RequestRecorder.h"
#include "devsim/SimDevice.h"
#include "devsim/WebServer.h"
#include "protocol/CommandMessages.h"
#include "protocol/Discovery.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

namespace {
constexpr std::uint16_t kWebPort = 443;
}  // namespace

Simulator::Simulator(const SimConfig& config, Options options)
    : options_(std::move(options)),
      keySeed_(config.keySeed()),
      certificateFolder_(config.certificateFolder()) {
    const PayloadCipher cipher(config.keySeed());
    devices_.reserve(config.devices().size());
    pool_.free.assign(config.dhcpPool().begin(), config.dhcpPool().end());
    for (const DeviceProfile& profile : config.devices()) {
        devices_.push_back(std::make_unique<SimDevice>(profile, cipher));
        devices_.back()->setAddressPool(&pool_);
    }
}

// Defined here, where the side classes are complete: the header only forward-declares them, and
// unique_ptr needs the full type to delete one.
Simulator::~Simulator() = default;

void Simulator::start() {
    // Signals first: a stop that arrives while binding is then kept for the loop.
    loop_.stopOnSignals();
    if (!options_.recordPath.empty()) recorder_ = std::make_unique<RequestRecorder>(options_.recordPath);
    std::vector<SimDevice*> devices;
    devices.reserve(devices_.size());
    for (const auto& d : devices_) devices.push_back(d.get());
    // The command side takes the first list by move below, so the web side needs a copy of its
    // own.
    std::vector<SimDevice*> webDevices = devices;
    discovery_ = std::make_unique<DiscoveryResponder>(loop_, devices, recorder_.get());
    discovery_->open(kDiscoveryDevicePort);
    firmware_ = std::make_unique<FirmwareReceiver>(loop_, devices, recorder_.get());
    firmware_->open(kFirmwareTransferPort);
    commands_ = std::make_unique<CommandServer>(loop_, std::move(devices), keySeed_, recorder_.get());
    commands_->open(kCommandPort);
    web_ = std::make_unique<WebServer>(std::move(webDevices), recorder_.get(), certificateFolder_);
    web_->open(kWebPort);
}

void Simulator::run() {
    loop_.run();
}

// Reads 0 until start has made the discovery side.
std::uint64_t Simulator::answersSent() const {
    return discovery_ ? discovery_->answersSent() : 0;
}

std::uint64_t Simulator::answersLost() const {
    return discovery_ ? discovery_->answersLost() : 0;
}

std::uint64_t Simulator::commandConnections() const {
    return commands_ ? commands_->connectionsServed() : 0;
}

}  // namespace nimbrel::devsim
