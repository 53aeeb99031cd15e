#pragma once
// The values the program reads from its settings file at start-up. Built-in logins and keys are
// settings too: their defaults are the shipped values, so a site can replace them without a rebuild.

#include <array>
#include <cstdint>
#include <string>

#include "protocol/CommandMessages.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel {

using PasswordMaskTable = std::array<std::uint8_t, 32>;

struct Settings {
    // Search and connection behaviour.
    int retryCount = 5;             // cnt
    int retryInterval = 1000;       // rty, ms
    int connectTimeout = 10;        // con_t, s
    int upgradeTimeout = 500;       // upg_t, s
    int protocolTimeout = 200;      // protocol_t, ms
    int multicastRetryCount = 3;    // mcast_rty
    bool searchOnStart = false;     // search_start
    /// The most device records one search keeps; answers beyond it are counted, not kept.
    int maxDevices = 65536;         // max_devices

    // Shipped credentials and keys.
    std::string firstDefaultUser{kFirstShippedLogin.user};
    std::string firstDefaultPassword{kFirstShippedLogin.password};
    std::string secondDefaultUser{kSecondShippedLogin.user};
    std::string secondDefaultPassword{kSecondShippedLogin.password};
    std::string defaultDevicePassword = "zelt";  // web login when a device has no password
    std::string webAgentName = "NIMBRELSEARCH.26";
    CipherKey keySeed = defaultKeySeed();
    PasswordMaskTable passwordMaskTable = defaultPasswordMaskTable();

    static CipherKey defaultKeySeed();
    static PasswordMaskTable defaultPasswordMaskTable();
};

}  // namespace nimbrel
