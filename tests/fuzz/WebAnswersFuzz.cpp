// What the web jobs read from a device's pages: the network description documents, the diagnostic
// state line, and a whole login plus a state query against a server whose answers (status, cookies,
// body, a cut) come from the input.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/HttpClient.h"
#include "engine/WebJobs.h"
#include "engine/WebServices.h"
#include "engine/ZrnDevice.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/json/NetworkDescription.h"
#include "support/ScriptedTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    fuzz::Input in(data, size);
    static const Settings settings;

    std::string error;
    (void)parseNetworkDescription(fuzz::text(in.piece()), &error);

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
    if (httpLogin(device, web, stop.get_token())) (void)httpQueryDiagnosticStatus(device, web, stop.get_token());
    return 0;
}
