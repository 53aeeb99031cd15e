#pragma once
// One simulated device as the configuration describes it: its identity and how it misbehaves.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/Discovery.h"
#include "protocol/FrameHeader.h"
#include "protocol/InterfaceInfo.h"

namespace nimbrel::devsim {

/// The port every simulated device receives firmware files on; its start answer names it.
inline constexpr std::uint16_t kFirmwareTransferPort = 5802;

/// Where a device sends its discovery answer.
enum class AnswerTo { Requester, Broadcast };

/// The address slots of the discovery answer that a device may fill with any text, by name.
inline const std::map<std::string, answer_slot::Slot>& answerSlotsByName() {
    static const std::map<std::string, answer_slot::Slot> slots = {
        {"ipAddress", answer_slot::kIpAddress},
        {"macText", answer_slot::kMacText},
        {"subnetMask", answer_slot::kSubnetMask},
        {"gateway", answer_slot::kGateway},
        {"dns1", answer_slot::kDns1},
        {"dns2", answer_slot::kDns2},
    };
    return slots;
}

/// The broken datagram a device sends instead of a good answer.
enum class Malformation { None, Short, BadSectionLength, BadKind, BadCommand };

/// Ways a device breaks the command protocol on request.
enum class Misbehaviour {
    NoAnswer,            // answers hellos only
    NoHelloAnswer,       // leaves hellos unanswered
    StrayAnswer,         // an answer with a never-sent sequence number comes before the hello answer
    CloseAfterHello,     // closes the connection once the hello answer is written
    WrongSequence,       // answers of groups 2..4 carry the request's sequence + 1000
    SplitFrames,         // each write goes out in two halves 50 ms apart
    JoinFrames,          // the login answer waits for the next answer and shares its write
    RejectLogin,         // refuses every login
    RefuseUpgrade,       // answers the upgrade start with a refusal
    CutTransfer,         // closes the firmware transfer once half the file has arrived
    CutFirstTransfer,    // as CutTransfer, the first transfer only: the next one is taken whole
    NoSizeAnswer,        // leaves the received-size query unanswered
    NeverFinishWriting,  // after the commit, progress stops at 50 % and no verdict comes
    NoSetAnswer,         // takes set-values changes but never answers them
};

/// Ways a device's web server misbehaves on request.
enum class WebMisbehaviour {
    ShortNonce,        // a nonce of 5 characters
    RejectLogin,       // no login hash is ever accepted
    EmptyBody,         // every page of a logged-in session comes without a body
    PasswordModified,  // the home page after a login redirects to the password-change page
    CutDownload,       // "/config.ini" stops half-way through the announced length
    NotUpdated,        // the import confirmation lacks "(Updated)"
    UserHashOnly,      // only MD5(password + nonce + user) is accepted
    EndlessDownload,   // every file comes chunked and never ends
    TrickleDownload,   // every file comes chunked, 2 bytes a second
};

/// The device's web server.
struct WebProfile {
    std::optional<std::string> password;  // unset: the first login's password
    unsigned delayMs = 0;                 // every answer waits this long, as a slow device does
    std::optional<std::string> config;    // "/config.ini"; unset: made from the identity
    std::string configFile;               // set: the stored configuration lives in this file, read at
                                          // every download and written by a saved import
    std::string conflicts;                // non-empty: a save is refused naming these (";"-separated)
    std::uint64_t fileBytes = 0;          // set: every file is padded to this size
    unsigned diagResults = 2;             // result files a finished script leaves
    unsigned diagFirst = 1;               // the number of the first one
    unsigned diagRunningPolls = 1;        // status queries that still see the script running
    std::set<WebMisbehaviour> misbehave;
    /// Speaks only TLS 1.0, with a 1024-bit RSA certificate signed with SHA-1, as older firmware.
    bool legacyTls = false;
    /// Shows the simulator's second certificate (of its kind) instead of the first.
    bool rotatedCert = false;

    bool misbehaves(WebMisbehaviour m) const { return misbehave.contains(m); }
};

struct LoginEntry {
    std::string user;
    std::string password;
};

struct DeviceProfile {
    std::string model = "ZR-5000";
    std::string ip;
    std::string mac;
    MacAddress macBytes{};
    std::optional<MacAddress> headerMac;  // the discovery answer's header carries this one instead
    std::string mask = "255.255.255.0";
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string firmware = "1.0.0";
    std::uint16_t flags = 1;
    std::string interfaceName;
    AnswerTo answerTo = AnswerTo::Requester;
    unsigned dropFirst = 0;
    unsigned dropEvery = 0;
    unsigned delayMs = 0;
    Malformation malformed = Malformation::None;
    std::map<std::string, std::string> answerSlots;  // slot name -> the text its answer carries there

    // Command side.
    std::vector<LoginEntry> logins;  // the parser fills in the two default logins
    bool digestWithUser = false;
    std::optional<std::uint32_t> challengeNumber;          // devices without flag 0x4; random when unset
    std::optional<std::string> challengeText;              // devices with flag 0x4; random when unset
    std::map<std::string, std::string> values;             // "section|key" -> value, over the generated ones
    std::map<std::string, std::string> refuse;             // "section|key" -> error text of a refused set
    std::optional<std::vector<InterfaceSpec>> interfaces;  // unset: the built-in LAN and WLAN
    int opMode = 0;                                        // current operation mode (flag 0x2 documents)
    std::optional<std::string>
        networkDocument;                        // flag 0x2: served as it stands; unset: built from the values
    std::optional<std::string> interfaceTitle;  // unset: the model name
    std::set<Misbehaviour> misbehave;
    WebProfile web;

    // Upgrade side.
    std::uint16_t commitCode = 0;            // the verdict on a committed file; 0 accepts it
    unsigned writeMs = 3000;                 // how long writing a committed file takes
    std::optional<std::string> newFirmware;  // the version announced after a reboot that follows
                                             // an accepted upgrade; unset: the old one stays

    bool misbehaves(Misbehaviour m) const { return misbehave.contains(m); }
};

}  // namespace nimbrel::devsim
