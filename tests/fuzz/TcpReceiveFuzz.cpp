// Bytes received on a device's command connection, in pieces of any size: reassembly, the body
// cipher and the dispatch to every answer handler. The record has no search manager.
//
// Input: flags (16 bits, 0x10 enciphers), then pieces, each a length byte (0: all that is left)
// and the bytes.
#include <cstdint>
#include <vector>

#include "engine/device/TcpClient.h"
#include "engine/device/ZrnDevice.h"
#include "engine/settings/Settings.h"
#include "fuzz/FuzzSupport.h"

namespace {

// One command of each kind, so that answers to sequences 0 and up find a waiting command.
void queueEveryCommand(nimbrel::ZrnDevice& device) {
    device.queryBasicInfo(true);
    device.queryInterfaceInfo();
    device.setValues({{"board", "deviceName", "fuzz"}});
    device.locate(true, false);
    device.reboot(false);
    device.startUpgrade(4096);
    device.queryReceivedSize();
    device.commitFirmware();
    device.queryUpgradeProgress();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    fuzz::Input in(data, size);
    static const Settings settings;
    ZrnDevice device(settings);
    DeviceIdentity id;
    id.capabilityFlags = in.u16();
    id.macText = "00:1A:2B:3C:4D:5E";
    id.ipAddress = "127.0.0.1";
    device.setIdentity(std::move(id));
    queueEveryCommand(device);
    while (!in.empty()) {
        const std::uint8_t length = in.byte();
        device.tcpClient().processReceived(length == 0 ? in.rest() : in.bytes(length));
    }
    return 0;
}
