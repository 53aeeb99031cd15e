#pragma once
// A datagram as the wildcard socket received it, with the addressing the kernel reported.

#include <netinet/in.h>

#include <cstdint>
#include <span>

namespace nimbrel::devsim {

struct ReceivedDatagram {
    std::span<const std::uint8_t> bytes;  // what arrived (cut to the receive buffer)
    std::size_t length = 0;               // the datagram's real length
    sockaddr_in from{};
    in_addr to{};     // destination address of the IP header
    int ifindex = 0;  // interface it came in on
};

}  // namespace nimbrel::devsim
