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
    int retryCount = 5;           // cnt
    int retryInterval = 1000;     // rty, ms
    int connectTimeout = 10;      // con_t, s
    int upgradeTimeout = 500;     // upg_t, s
    int protocolTimeout = 200;    // protocol_t, ms
    int multicastRetryCount = 3;  // mcast_rty
    bool searchOnStart = false;   // search_start
    /// The most device records one search keeps; answers beyond it are counted, not kept.
    int maxDevices = 65536;  // max_devices

    // Shipped credentials and keys.
    std::string firstDefaultUser{kFirstShippedLogin.user};
    std::string firstDefaultPassword{kFirstShippedLogin.password};
    std::string secondDefaultUser{kSecondShippedLogin.user};
    std::string secondDefaultPassword{kSecondShippedLogin.password};
    std::string defaultDevicePassword = "zelt";  // web login when a device has no password
    std::string webAgentName = "NIMBRELSEARCH.26";

    // Bounds on what a device's web server may send. A real configuration is a few kilobytes (the
    // serial module takes 500000 bytes at most), so the defaults are far above any real file.
    std::int64_t maxConfigSize = std::int64_t{16} << 20;      // [Web] maxConfigSize, bytes
    std::int64_t maxInfoSize = std::int64_t{64} << 20;        // [Web] maxInfoSize, bytes
    std::int64_t maxDiagResultSize = std::int64_t{16} << 20;  // [Web] maxDiagResultSize, bytes
    int maxDiagResults = 100;                                 // [Web] maxDiagResults, files per run
    int requestTimeout = 300;  // [Web] requestTimeout, s: one request, connect to last byte
    CipherKey keySeed = defaultKeySeed();
    PasswordMaskTable passwordMaskTable = defaultPasswordMaskTable();

    static CipherKey defaultKeySeed();
    static PasswordMaskTable defaultPasswordMaskTable();
};

}  // namespace nimbrel
