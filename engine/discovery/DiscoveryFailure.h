#pragma once
// Why the discovery endpoints of a search could not be opened, as a value a job can report and a
// face can word.

#include <cstdint>
#include <string>

namespace nimbrel {

enum class DiscoveryFailure : std::uint8_t {
    None,
    NoAdapter,    // the system lists no network adapter
    NoAddress,    // no adapter has an IPv4 address
    Socket,       // an endpoint's socket could not be opened or bound; the error is errno's
    SendStop,     // the previous sending endpoint did not stop
    ReceiveStop,  // the previous receiving endpoint did not stop
};

/// What the user is told: "Not found any network adapter!!", "Not found any IP address!!", the
/// system's text for `error`, "Close UDP send server failed !!", "Close UDP receive server failed !!".
std::string discoveryFailureText(DiscoveryFailure failure, int error = 0);

}  // namespace nimbrel
