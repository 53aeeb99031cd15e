/*
 * Builds an assignment that switches DHCP on for one device and sends nothing itself. Devices
 * without an interface description get a fixed item name; for the others the name is looked up in
 * their model.
 */
#include "engine/DhcpAssignment.h"

#include "engine/ZrnDevice.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

std::optional<Assignment> planDhcpOnly(const DevicePtr& device, std::string* error) {
    // Lets each failure return in one statement; the reason is dropped when the caller passed no
    // string.
    const auto fail = [error](std::string reason) -> std::optional<Assignment> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (!device) return fail("No device.");
    if (!device->hasCapability(capability::kInterfaceDescription))
        return Assignment{device, {{"netDev1", std::string(kSettingDhcp), "ENABLE"}}, {}};
    const auto model = device->interfaceModel();
    if (!model)
        return fail("The device's network description could not be read. " + device->interfaceModelError());
    const std::string interfaceName = device->identity().interfaceName;
    // The lookup is tied to the device's own interface, so a DHCP item of another interface is not
    // used.
    const ConfigItem* item = findConfigItem(*model, kSettingDhcp, interfaceName);
    if (!item) return fail("The device offers no DHCP setting on interface " + interfaceName + ".");
    return Assignment{device, {{item->section, item->item, "ENABLE"}}, {}};
}

}  // namespace nimbrel
