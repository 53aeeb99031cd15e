#include "engine/discovery/DiscoveryFailure.h"

#include <cstring>

namespace nimbrel {

std::string discoveryFailureText(DiscoveryFailure failure, int error) {
    switch (failure) {
        case DiscoveryFailure::None:
            return {};
        case DiscoveryFailure::NoAdapter:
            return "Not found any network adapter!!";
        case DiscoveryFailure::NoAddress:
            return "Not found any IP address!!";
        case DiscoveryFailure::Socket:
            return std::strerror(error);
        case DiscoveryFailure::SendStop:
            return "Close UDP send server failed !!";
        case DiscoveryFailure::ReceiveStop:
            return "Close UDP receive server failed !!";
    }
    return {};
}

}  // namespace nimbrel
