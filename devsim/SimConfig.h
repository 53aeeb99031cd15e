#pragma once
// The simulator's configuration file: the devices to simulate and the key seed they share.
//
//   {"devices": [DEVICE...], "generate": FLEET or [FLEET...], "keySeed": "<32 characters>",
//    "dhcpPool": ["198.18.0.200"...] (the addresses devices take when DHCP is switched on),
//    "certificates": "<folder>" (the web server's keys and certificates are kept there, made on
//    the first start and read after, so devices show the same certificates across runs; without
//    it they are made anew at every start)}
//   DEVICE: {"ip", "mac", "headerMac" (the MAC the discovery answer's header carries instead of
//           "mac", as a device with a cloned board), COMMON...}
//   FLEET: {"count", "ipStart", "macPrefix", COMMON...}
//
// COMMON, the discovery side:
//   model, mask, gateway, dns1, dns2, firmware, flags (0x4 user-name login and interface name,
//   0x10 cipher), interfaceName, answerTo ("requester" | "broadcast"), dropFirst, dropEvery,
//   delayMs, malformed ("none" | "short" | "badSectionLength" | "badKind" | "badCommand"),
//   answerSlots {"ipAddress" | "macText" | "subnetMask" | "gateway" | "dns1" | "dns2": "text"...}:
//   these texts go into the answer's slots as they stand, unchecked, in place of the identity's
//   (the device is still reached at "ip").
// COMMON, the command side (TCP port 5801):
//   logins          [{"user", "password"}...], 1 to 32; default: the two shipped default logins.
//                   Any entry is accepted; with flag 0x4 the hello's user must be the entry's.
//   digestWithUser  true: only MD5(user + password + challenge) is accepted, never the default
//                   MD5(password + challenge).
//   challenge       a fixed challenge: a number 0..4294967295 without flag 0x4, a text of 1 to 32
//                   characters with it; default: random for every hello.
//   values          {"section|key": "value"...} over the generated values (model, firmware and
//                   addresses of the discovery fields, dhcp "DISABLE", deviceName, serialNO,
//                   systemUptime).
//   refuse          {"section|key": "error text"...}: set-values of these keys fail with that text.
//   interfaces      [{"name", "groups": [{"id", "name", "items": [{"id", "label", "value"}...]}...]}...];
//                   default: "LAN" (group "Status": IP address, MAC address, Uptime) and "WLAN"
//                   (group "Wireless": a two-line SSID list, a signal level).
//   interfaceTitle  the title of the interface answer; default: the model.
//   opMode          flag 0x2: the current operation mode of the built-in network description
//                   (0 "Access Point", 1 "Client"; interfaces br0/LAN, ath0/WLAN in mode 0 only,
//                   eth1/WAN); a set of lan|ipaddr, or lan|proto "ENABLE", moves the device
//                   (netDev1|ipv4Addr and netDev1|dhcp without the flag), once its answer is out.
//   networkDocument flag 0x2: a network description served as it stands instead.
//   misbehave       any of "noAnswer" (hellos only are answered), "noHelloAnswer",
//                   "strayAnswer" (before the hello answer, a hello answer whose sequence is the
//                   hello's + 2^31), "closeAfterHello", "wrongSequence" (answers of groups 2..4
//                   carry the request's sequence + 1000), "splitFrames" (every write in two halves
//                   50 ms apart), "joinFrames" (the login answer waits for the next answer and both
//                   go out in one write; alone after 300 ms, as a client that waits for it sends
//                   nothing more), "rejectLogin"; for upgrades "refuseUpgrade" (the start is
//                   refused), "cutTransfer" (the transfer connection closes half-way), "cutFirstTransfer"
//                   (only the first transfer is cut),
//                   "noSizeAnswer", "neverFinishWriting" (progress stays at 50 %, no verdict);
//                   "noSetAnswer" (set-values is taken but never answered).
// COMMON, the upgrade side (start answer names the transfer port 5802):
//   commitCode      the verdict on a committed file (0: accepted; 2105..2113 the device's errors).
//   writeSeconds    how long writing a committed file takes (0..600, default 3); progress
//                   advances over it and the verdict comes at its end.
//   newFirmware     the version announced after a reboot that follows an accepted upgrade.
// COMMON, the web side (HTTPS port 443):
//   web  {"password" (default: the first login's), "delayMs" (every answer waits so long),
//        "config" (the text of /config.ini), "configFile" (the stored configuration lives in this
//        file instead: edited between downloads, written by a saved import), "conflicts" ("a;b": a save is
//        refused naming them), "diagResults", "diagFirst" (result files a finished script leaves, default 2
//        from 1; up to 999999999, made as they are asked for), "fileBytes" (every file, /config.ini, a result
//        or the information dump, is padded to this many bytes), "diagRunningPolls" (status queries that
//        still see it running, default 1), "misbehave": any of "shortNonce", "rejectLogin", "emptyBody",
//        "passwordModified", "cutDownload", "notUpdated", "userHashOnly", "endlessDownload" (every file comes
//        chunked and never ends), "trickleDownload" (every file comes chunked, 2 bytes a second),
//        "legacyTls" (true: TLS 1.0 only, a 1024-bit RSA certificate signed with SHA-1),
//        "rotatedCert" (true: the second certificate of its kind instead of the first)}

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "devsim/DeviceProfile.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

class SimConfig {
  public:
    /// A configuration that cannot be used; the text names the offending field.
    class Error : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    /// Parses the JSON text; throws `Error` on anything malformed, unknown or out of range.
    static SimConfig parse(std::string_view jsonText);
    /// Reads and parses a file; throws `Error`, also when the file cannot be read.
    static SimConfig load(const std::filesystem::path& path);

    const std::vector<DeviceProfile>& devices() const { return devices_; }
    const CipherKey& keySeed() const { return keySeed_; }
    /// Addresses devices take, in order, when DHCP is switched on.
    const std::vector<std::string>& dhcpPool() const { return dhcpPool_; }
    /// Where the web server keeps its certificates; empty: made anew at every start.
    const std::filesystem::path& certificateFolder() const { return certificateFolder_; }

  private:
    std::vector<DeviceProfile> devices_;
    std::vector<std::string> dhcpPool_;
    std::filesystem::path certificateFolder_;
    CipherKey keySeed_{};
};

}  // namespace nimbrel::devsim
