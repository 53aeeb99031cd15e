// What the web jobs read from a device's pages: the network description documents and the lookups
// the IP assignment makes in them, the diagnostic state line, and a whole login plus a state query
// against a server whose answers (status, cookies, body, a cut) come from the input.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/device/ZrnDevice.h"
#include "engine/ipassign/IpAssignment.h"
#include "engine/web/HttpClient.h"
#include "engine/web/WebJobs.h"
#include "engine/web/WebServices.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/json/NetworkDescription.h"
#include "support/ScriptedTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    fuzz::Input in(data, size);
    static const Settings settings;

    std::string error;
    if (const auto model = parseNetworkDescription(fuzz::text(in.piece()), &error)) {
        // What the IP assignment asks of a device's description: no lookup may read past it.
        const std::string name(fuzz::text(in.piece()));
        const int idx = static_cast<int>(static_cast<std::int16_t>(in.u16()));
        (void)currentModeName(*model);
        (void)interfacesInCurrentMode(*model);
        (void)findInterface(*model, name);
        for (const char* setting : {"ipAddress", "netmask", "gateway", "primaryDns", "secondDns", "dhcp"}) {
            (void)findSettingItem(*model, setting, idx);
            (void)findConfigItem(*model, setting, name);
        }
        const AddressSettings wanted{"198.18.0.40", "255.255.255.0", "198.18.0.1", "", "", (idx & 1) != 0};
        (void)describedTriples(*model, idx, wanted);
    }

    ZrnDevice device(settings);
    DeviceIdentity id;
    id.ipAddress = "198.18.0.20";
    id.macText = "00:1A:2B:00:00:20";
    id.capabilityFlags = in.u16();
    device.setIdentity(std::move(id));
    device.setLogin("admin", "pw");
    parseDiagnosticStatus(device, std::string(fuzz::text(in.piece())));

    // Each request takes the next answer off the input; when it runs out, nobody answers.
    auto transport = std::make_unique<test::ScriptedTransport>([&in](const test::SeenRequest&) {
        if (in.empty()) return test::ScriptedAnswer::none();
        const std::uint8_t shape = in.byte();
        const int statuses[] = {200, 302, 404, 500};
        test::ScriptedAnswer answer(statuses[shape & 3], std::string(fuzz::text(in.piece())),
                                    (shape & 4) != 0 ? "/Login.asp" : "");
        if ((shape & 8) != 0) answer.setCookies.emplace_back(fuzz::text(in.piece()));
        answer.cut = (shape & 16) != 0;
        return answer;
    });
    WebServices web(settings, std::move(transport));
    web.tick = [] { return 1234u; };
    web.preparingPause = std::chrono::milliseconds(0);
    const std::stop_source stop;
    JobStatusCell status;
    if (httpLogin(device, status, web, stop.get_token()).wait())
        (void)httpQueryDiagnosticStatus(device, status, web, stop.get_token()).wait();
    return 0;
}
