/*
 * Turns JSON text into a checked list of device profiles plus a few settings shared by the whole
 * simulator. Text from a file or a caller goes through a strict JSON reader, then the listed
 * devices are read and the generated fleets are appended behind them, both through the same field
 * readers. Small checkers test type and size on the way and carry a path to the value, so the
 * first problem ends the parse with an exception that names the spot, and no half-read
 * configuration comes back. An absent optional key leaves the profile's default in place.
 * Discovery fields are read before command fields, because some command fields are judged by them.
 */
#include "devsim/SimConfig.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "protocol/CommandMessages.h"
#include "protocol/Discovery.h"
#include "protocol/InterfaceInfo.h"

namespace nimbrel::devsim {

namespace {

// Devices in all, listed and generated: bounded so a typo cannot eat the machine's memory.
constexpr Json::UInt64 kMaxGenerated = 65536;
// The format nests nine levels at most (an interface item); anything far deeper is not a
// configuration, and the JSON reader's own, much deeper limit ends in an exception.
constexpr int kMaxNesting = 32;
// One minute, for a device's own `delayMs` as well as the one inside `web`.
constexpr unsigned kMaxDelayMs = 60000;
// Longest interface name a device reports; keeps the answer far below any datagram limit.
constexpr std::size_t kMaxInterfaceName = 63;
// Bounds of the command side, generous for tests yet small enough that one typo cannot make a
// generated fleet eat the machine's memory.
constexpr Json::ArrayIndex kMaxLogins = 32;
constexpr std::size_t kMaxPassword = 256;
// Bounds both the texts under `values` and the value of an interface item.
constexpr std::size_t kMaxValueText = 1024;
constexpr std::size_t kMaxNetworkDocument = 65536;
constexpr std::size_t kMaxErrorText = 256;
constexpr std::size_t kMaxLabel = 255;
constexpr Json::ArrayIndex kMaxInterfaces = 16;
constexpr Json::ArrayIndex kMaxGroups = 16;
constexpr Json::ArrayIndex kMaxItems = 64;

// `where` is the path to the value, so a message reads "devices[2].ip: expected a dotted IPv4
// address, got 7". It does not return, which lets callers use the checked value without an else
// branch.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw SimConfig::Error(where + ": " + what);
}

// Renders the value as JSON for an error message. The empty indentation keeps even an array or
// object on one line, and text shows with its quotes and escapes.
std::string quoted(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// Without this a misspelt optional key would be ignored and the device would quietly run with the
// default.
void rejectUnknownKeys(const Json::Value& object, const std::string& where,
                       const std::set<std::string>& known) {
    for (const std::string& key : object.getMemberNames()) {
        if (!known.contains(key)) fail(where, "unknown key \"" + key + "\"");
    }
}

// `maxLength` is inclusive and counts bytes, so a letter outside ASCII uses up two or more. Empty
// text passes; callers that need content check for it themselves.
std::string text(const Json::Value& v, const std::string& where, std::size_t maxLength) {
    if (!v.isString()) fail(where, "expected text, got " + quoted(v));
    std::string s = v.asString();
    if (s.size() > maxLength) {
        fail(where, "longer than " + std::to_string(maxLength) + " characters: " + quoted(v));
    }
    if (s.find('\0') != std::string::npos) fail(where, "contains a NUL character");
    return s;
}

// The result is in host byte order so that generate() can count addresses up with plain
// arithmetic. On false `hostOrder` is left as it was.
bool parseIpv4(const std::string& s, std::uint32_t& hostOrder) {
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    hostOrder = ntohl(a.s_addr);
    return true;
}

std::string ipv4Text(const Json::Value& v, const std::string& where, bool allowEmpty) {
    std::string s = text(v, where, 15);
    std::uint32_t unused = 0;
    // Empty text is decided by `allowEmpty` alone and is not handed to the parser, which would
    // refuse it.
    if (s.empty() ? !allowEmpty : !parseIpv4(s, unused)) {
        fail(where, "expected a dotted IPv4 address, got " + quoted(v));
    }
    return s;
}

std::string formatIpv4(std::uint32_t hostOrder) {
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xff) + "." +
           std::to_string((hostOrder >> 8) & 0xff) + "." + std::to_string(hostOrder & 0xff);
}

// `max` is inclusive. Callers narrow the result with a cast, so they must pass a `max` that fits
// the target type. A number written as 3.0 counts as whole; 1.5, -1 and "3" in quotes are refused.
Json::UInt64 number(const Json::Value& v, const std::string& where, Json::UInt64 max) {
    if (!v.isUInt64() || !v.isIntegral()) fail(where, "expected a whole number >= 0, got " + quoted(v));
    const Json::UInt64 n = v.asUInt64();
    if (n > max) fail(where, "at most " + std::to_string(max) + ", got " + std::to_string(n));
    return n;
}

/// Parses `count` colon-separated hex pairs; false on any other shape.
bool parseMacBytes(const std::string& s, std::size_t count, std::uint8_t* out) {
    // Two digits a pair and a colon between pairs: 6 pairs make 17 characters, 3 pairs make 8. The
    // exact length also keeps the indexing below in range.
    if (s.size() != count * 3 - 1) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * 3;
        if (i + 1 < count && s[at + 2] != ':') return false;
        // Both characters are checked first because std::stoi() would take a sign or a leading
        // space as part of a number, and throws when it finds no digit. `out` may already hold
        // earlier pairs when this returns false.
        if (!std::isxdigit(static_cast<unsigned char>(s[at])) ||
            !std::isxdigit(static_cast<unsigned char>(s[at + 1]))) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(std::stoi(s.substr(at, 2), nullptr, 16));
    }
    return true;
}

// Fields a single device and a generated fleet share.
const std::set<std::string> kCommonKeys = {
    // Discovery side.
    "model", "mask", "gateway", "dns1", "dns2", "firmware", "flags", "interfaceName", "answerTo", "dropFirst",
    "dropEvery", "delayMs", "malformed", "answerSlots",
    // Command side.
    "logins", "digestWithUser", "challenge", "values", "refuse", "interfaces", "interfaceTitle", "misbehave",
    "opMode", "networkDocument",
    // Upgrade side.
    "commitCode", "writeSeconds", "newFirmware",
    // Web side.
    "web"};

// The names a configuration may list under `web.misbehave`. A new WebMisbehaviour cannot be
// switched on until it has an entry here.
const std::map<std::string, WebMisbehaviour> kWebMisbehaviours = {
    {"shortNonce", WebMisbehaviour::ShortNonce},
    {"rejectLogin", WebMisbehaviour::RejectLogin},
    {"emptyBody", WebMisbehaviour::EmptyBody},
    {"passwordModified", WebMisbehaviour::PasswordModified},
    {"cutDownload", WebMisbehaviour::CutDownload},
    {"notUpdated", WebMisbehaviour::NotUpdated},
    {"userHashOnly", WebMisbehaviour::UserHashOnly},
    {"endlessDownload", WebMisbehaviour::EndlessDownload},
    {"trickleDownload", WebMisbehaviour::TrickleDownload},
};

// The names for a device's own `misbehave` list. The table also supplies the names shown in the
// error message and the longest list accepted, so a new entry needs no change in
// readMisbehaviours().
const std::map<std::string, Misbehaviour> kMisbehaviours = {
    {"noAnswer", Misbehaviour::NoAnswer},           {"noHelloAnswer", Misbehaviour::NoHelloAnswer},
    {"strayAnswer", Misbehaviour::StrayAnswer},     {"closeAfterHello", Misbehaviour::CloseAfterHello},
    {"wrongSequence", Misbehaviour::WrongSequence}, {"splitFrames", Misbehaviour::SplitFrames},
    {"joinFrames", Misbehaviour::JoinFrames},       {"rejectLogin", Misbehaviour::RejectLogin},
    {"refuseUpgrade", Misbehaviour::RefuseUpgrade}, {"cutTransfer", Misbehaviour::CutTransfer},
    {"noSizeAnswer", Misbehaviour::NoSizeAnswer},   {"neverFinishWriting", Misbehaviour::NeverFinishWriting},
    {"noSetAnswer", Misbehaviour::NoSetAnswer},     {"cutFirstTransfer", Misbehaviour::CutFirstTransfer},
};

// Hands its argument back so a caller can check and bind in one expression. The reference points
// into the parsed document and lives only as long as that does.
const Json::Value& array(const Json::Value& v, const std::string& where, Json::ArrayIndex maxSize) {
    if (!v.isArray()) fail(where, "expected an array");
    if (v.size() > maxSize) fail(where, "more than " + std::to_string(maxSize) + " entries");
    return v;
}

// Here `keys` is both the allowed and the required set, which suits small records such as a login.
// Objects with optional keys call rejectUnknownKeys() directly instead.
const Json::Value& object(const Json::Value& v, const std::string& where, const std::set<std::string>& keys) {
    if (!v.isObject()) fail(where, "expected an object");
    rejectUnknownKeys(v, where, keys);
    for (const std::string& key : keys) {
        if (!v.isMember(key)) fail(where, "missing \"" + key + "\"");
    }
    return v;
}

// Stands in only when `logins` is absent. A configured list replaces these two and is not added to
// them.
std::vector<LoginEntry> defaultLogins() {
    return {{std::string(kFirstShippedLogin.user), std::string(kFirstShippedLogin.password)},
            {std::string(kSecondShippedLogin.user), std::string(kSecondShippedLogin.password)}};
}

std::vector<LoginEntry> readLogins(const Json::Value& v, const std::string& where) {
    array(v, where, kMaxLogins);
    // An empty list is not a way to ask for the defaults; leaving the key out is. A device that
    // refuses all logins is configured with the "rejectLogin" misbehaviour.
    if (v.empty()) fail(where, "expected at least one login");
    std::vector<LoginEntry> logins;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const Json::Value& o = object(v[i], at, {"user", "password"});
        logins.push_back({text(o["user"], at + ".user", kMaxHelloUser),
                          text(o["password"], at + ".password", kMaxPassword)});
    }
    return logins;
}

/// "section|key" -> text, as the tool keys its values.
std::map<std::string, std::string> readValueMap(const Json::Value& v, const std::string& where,
                                                std::size_t maxText, bool allowEmpty) {
    if (!v.isObject()) fail(where, "expected an object");
    std::map<std::string, std::string> map;
    for (const std::string& key : v.getMemberNames()) {
        const std::size_t bar = key.find('|');
        // The key needs exactly one bar with text on both sides. "board|deviceName" passes;
        // "|deviceName" has its bar at 0, "board|" ends right after it, and "a|b|c" has a second
        // one.
        if (bar == 0 || bar == std::string::npos || bar + 1 == key.size() ||
            key.find('|', bar + 1) != std::string::npos || key.size() > kMaxValuesFrame) {
            fail(where, "expected keys like \"board|deviceName\", got \"" + key + "\"");
        }
        std::string value = text(v[key], where + "." + key, maxText);
        if (value.empty() && !allowEmpty) fail(where + "." + key, "must not be empty");
        map.emplace(key, std::move(value));
    }
    return map;
}

// The path grows with the nesting, as in "interfaces[0].groups[1].items[2].label". Empty arrays
// are accepted at all three levels. The count limits alone would allow 16 * 16 * 64 = 16384 items,
// so the caller also checks that the whole answer fits one frame.
std::vector<InterfaceSpec> readInterfaces(const Json::Value& v, const std::string& where) {
    array(v, where, kMaxInterfaces);
    std::vector<InterfaceSpec> interfaces;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const Json::Value& o = object(v[i], at, {"name", "groups"});
        InterfaceSpec interface;
        interface.name = text(o["name"], at + ".name", kMaxLabel);
        const Json::Value& groups = array(o["groups"], at + ".groups", kMaxGroups);
        for (Json::ArrayIndex g = 0; g < groups.size(); ++g) {
            const std::string gat = at + ".groups[" + std::to_string(g) + "]";
            const Json::Value& go = object(groups[g], gat, {"id", "name", "items"});
            InterfaceSpec::Group group;
            group.id = static_cast<int>(number(go["id"], gat + ".id", 0xffff));
            group.name = text(go["name"], gat + ".name", kMaxLabel);
            const Json::Value& items = array(go["items"], gat + ".items", kMaxItems);
            for (Json::ArrayIndex k = 0; k < items.size(); ++k) {
                const std::string iat = gat + ".items[" + std::to_string(k) + "]";
                const Json::Value& io = object(items[k], iat, {"id", "label", "value"});
                group.items.push_back({static_cast<int>(number(io["id"], iat + ".id", 0xffff)),
                                       text(io["label"], iat + ".label", kMaxLabel),
                                       text(io["value"], iat + ".value", kMaxValueText)});
            }
            interface.groups.push_back(std::move(group));
        }
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

std::set<Misbehaviour> readMisbehaviours(const Json::Value& v, const std::string& where) {
    // A name may appear only once, so a list longer than the table must contain a repeat or an
    // unknown name.
    array(v, where, static_cast<Json::ArrayIndex>(kMisbehaviours.size()));
    std::set<Misbehaviour> set;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const std::string name = text(v[i], at, 32);
        const auto it = kMisbehaviours.find(name);
        if (it == kMisbehaviours.end()) {
            std::string names;
            // The message lists the accepted names, in alphabetical order because the table is a
            // std::map.
            for (const auto& [known, unused] : kMisbehaviours) names += (names.empty() ? "" : ", ") + known;
            fail(at, "expected one of " + names + ", got \"" + name + "\"");
        }
        // insert() reports false when the value is already in the set, which is how a repeated
        // name is noticed.
        if (!set.insert(it->second).second) fail(at, "\"" + name + "\" named twice");
    }
    return set;
}

// Nothing in here is required: an empty object gives the WebProfile defaults. Unlike
// readMisbehaviours(), the list of misbehaviours may repeat a name, and the set keeps it once.
WebProfile readWeb(const Json::Value& v, const std::string& where) {
    if (!v.isObject()) fail(where, "expected an object");
    rejectUnknownKeys(v, where,
                      {"password", "delayMs", "config", "configFile", "conflicts", "diagResults", "diagFirst",
                       "diagRunningPolls", "misbehave", "legacyTls", "rotatedCert", "fileBytes"});
    WebProfile web;
    // The pointers lead into `web`, so one type check serves both switches. A further
    // true-or-false field needs a pair here and its key in the set above.
    for (const auto& [key, flag] :
         {std::pair{"legacyTls", &web.legacyTls}, std::pair{"rotatedCert", &web.rotatedCert}}) {
        if (!v.isMember(key)) continue;
        if (!v[key].isBool()) fail(where + "." + key, "expected true or false");
        *flag = v[key].asBool();
    }
    if (v.isMember("password")) web.password = text(v["password"], where + ".password", kMaxPassword);
    if (v.isMember("delayMs"))
        web.delayMs = static_cast<unsigned>(number(v["delayMs"], where + ".delayMs", kMaxDelayMs));
    // Up to 1 MiB, far more than other texts, since it is a whole file written inside the JSON.
    if (v.isMember("config")) web.config = text(v["config"], where + ".config", 1 << 20);
    if (v.isMember("configFile")) web.configFile = text(v["configFile"], where + ".configFile", 4096);
    if (v.isMember("conflicts")) web.conflicts = text(v["conflicts"], where + ".conflicts", 1024);
    if (v.isMember("diagResults")) {
        web.diagResults =
            static_cast<unsigned>(number(v["diagResults"], where + ".diagResults", 999'999'999));
    }
    // Up to 1 TiB, which is why this field is not narrowed to unsigned like its neighbours. Only
    // the number is stored here; no memory of that size is set aside.
    if (v.isMember("fileBytes")) web.fileBytes = number(v["fileBytes"], where + ".fileBytes", 1ULL << 40);
    if (v.isMember("diagFirst"))
        web.diagFirst = static_cast<unsigned>(number(v["diagFirst"], where + ".diagFirst", 10000));
    if (v.isMember("diagRunningPolls")) {
        web.diagRunningPolls =
            static_cast<unsigned>(number(v["diagRunningPolls"], where + ".diagRunningPolls", 100));
    }
    if (v.isMember("misbehave")) {
        const Json::Value& names = array(v["misbehave"], where + ".misbehave", 16);
        for (Json::ArrayIndex i = 0; i < names.size(); ++i) {
            const std::string at = where + ".misbehave[" + std::to_string(i) + "]";
            const std::string name = text(names[i], at, 64);
            const auto it = kWebMisbehaviours.find(name);
            if (it == kWebMisbehaviours.end()) fail(at, "unknown web misbehaviour \"" + name + "\"");
            web.misbehave.insert(it->second);
        }
    }
    return web;
}

// Expects `d` to carry its final `flags` and `model` already.
void readCommandFields(const Json::Value& o, const std::string& where, DeviceProfile& d) {
    if (o.isMember("web")) d.web = readWeb(o["web"], where + ".web");
    // Assigned in both cases because a fresh DeviceProfile has no logins at all.
    d.logins = o.isMember("logins") ? readLogins(o["logins"], where + ".logins") : defaultLogins();
    if (o.isMember("digestWithUser")) {
        if (!o["digestWithUser"].isBool()) fail(where + ".digestWithUser", "expected true or false");
        d.digestWithUser = o["digestWithUser"].asBool();
    }
    // The flags decide the type: with 5 (0x1 + 0x4) the value must be text, and with the default
    // of 1 it must be a number. Only the matching one of the two challenge fields gets set.
    if (o.isMember("challenge")) {
        const std::string at = where + ".challenge";
        // The hello answer has one form per login style, so the configured value must fit it.
        if (d.flags & kUserNameHelloBit) {
            if (!o["challenge"].isString()) fail(at, "a device with flag 0x4 takes a text challenge");
            d.challengeText = text(o["challenge"], at, kHelloChallengeTextSize);
            if (d.challengeText->empty()) fail(at, "must not be empty");
        } else {
            // Tested ahead of number() so that the message points to the flag and not just to a
            // wrong type.
            if (o["challenge"].isString()) fail(at, "a device without flag 0x4 takes a number challenge");
            d.challengeNumber = static_cast<std::uint32_t>(number(o["challenge"], at, 0xffffffffULL));
        }
    }
    // An empty setting is a legitimate value, but a refusal needs an error text, hence the
    // different last arguments.
    if (o.isMember("values")) d.values = readValueMap(o["values"], where + ".values", kMaxValueText, true);
    if (o.isMember("refuse")) d.refuse = readValueMap(o["refuse"], where + ".refuse", kMaxErrorText, false);
    if (o.isMember("interfaceTitle")) {
        d.interfaceTitle = text(o["interfaceTitle"], where + ".interfaceTitle", kMaxLabel);
    }
    if (o.isMember("interfaces")) {
        d.interfaces = readInterfaces(o["interfaces"], where + ".interfaces");
        // A trial build whose result is thrown away: a list too big for a frame is reported now,
        // not when a client asks for it. The title is part of the answer, so `interfaceTitle` must
        // be read before this point.
        if (!buildInterfaceInfoAnswer(FrameHeader{}, d.interfaceTitle.value_or(d.model), *d.interfaces)) {
            fail(where + ".interfaces", "the interface answer would not fit one frame");
        }
    }
    if (o.isMember("misbehave")) d.misbehave = readMisbehaviours(o["misbehave"], where + ".misbehave");
    if (o.isMember("opMode")) d.opMode = static_cast<int>(number(o["opMode"], where + ".opMode", 1000));
    if (o.isMember("networkDocument")) {
        d.networkDocument = text(o["networkDocument"], where + ".networkDocument", kMaxNetworkDocument);
    }
    if (o.isMember("commitCode")) {
        d.commitCode = static_cast<std::uint16_t>(number(o["commitCode"], where + ".commitCode", 0xffff));
    }
    if (o.isMember("writeSeconds")) {
        // The configuration counts whole seconds and the profile milliseconds: 5 becomes 5000, and
        // the limit of 600 becomes 600000. Without the key the profile keeps its 3000 ms.
        d.writeMs = static_cast<unsigned>(number(o["writeSeconds"], where + ".writeSeconds", 600)) * 1000;
    }
    if (o.isMember("newFirmware")) {
        // Has the same limit as `firmware`, because after an accepted upgrade and a reboot it is
        // announced in that field's place.
        d.newFirmware =
            text(o["newFirmware"], where + ".newFirmware", answer_slot::kFirmwareVersion.size - 1);
    }
}

// Writes only the fields whose key is present and leaves the rest of `d` alone. readDevice() uses
// it on one device, generate() on the pattern for a whole fleet.
void readCommonFields(const Json::Value& o, const std::string& where, DeviceProfile& d) {
    if (o.isMember("model")) d.model = text(o["model"], where + ".model", answer_slot::kModelName.size - 1);
    // Empty text is accepted for these four, and replaces the default mask when given for `mask`.
    // Only the address form is checked, not whether mask and gateway suit the device's address.
    if (o.isMember("mask")) d.mask = ipv4Text(o["mask"], where + ".mask", true);
    if (o.isMember("gateway")) d.gateway = ipv4Text(o["gateway"], where + ".gateway", true);
    if (o.isMember("dns1")) d.dns1 = ipv4Text(o["dns1"], where + ".dns1", true);
    if (o.isMember("dns2")) d.dns2 = ipv4Text(o["dns2"], where + ".dns2", true);
    if (o.isMember("firmware")) {
        d.firmware = text(o["firmware"], where + ".firmware", answer_slot::kFirmwareVersion.size - 1);
    }
    if (o.isMember("flags"))
        d.flags = static_cast<std::uint16_t>(number(o["flags"], where + ".flags", 0xffff));
    if (o.isMember("interfaceName")) {
        d.interfaceName = text(o["interfaceName"], where + ".interfaceName", kMaxInterfaceName);
    }
    if (o.isMember("answerTo")) {
        const std::string s = text(o["answerTo"], where + ".answerTo", 32);
        if (s == "requester") {
            d.answerTo = AnswerTo::Requester;
        } else if (s == "broadcast") {
            d.answerTo = AnswerTo::Broadcast;
        } else {
            fail(where + ".answerTo", "expected \"requester\" or \"broadcast\", got \"" + s + "\"");
        }
    }
    if (o.isMember("dropFirst")) {
        d.dropFirst = static_cast<unsigned>(number(o["dropFirst"], where + ".dropFirst", 1'000'000));
    }
    if (o.isMember("dropEvery")) {
        d.dropEvery = static_cast<unsigned>(number(o["dropEvery"], where + ".dropEvery", 1'000'000));
    }
    if (o.isMember("delayMs"))
        d.delayMs = static_cast<unsigned>(number(o["delayMs"], where + ".delayMs", kMaxDelayMs));
    if (o.isMember("answerSlots")) {
        const Json::Value& slots = o["answerSlots"];
        if (!slots.isObject()) fail(where + ".answerSlots", "expected an object");
        // The slot named by the key sets the length limit. The text is not parsed, so "ipAddress"
        // may carry something that is no address at all, which is how a device is made to announce
        // nonsense.
        for (const std::string& name : slots.getMemberNames()) {
            const auto slot = answerSlotsByName().find(name);
            if (slot == answerSlotsByName().end())
                fail(where + ".answerSlots", "unknown slot \"" + name + "\"");
            const std::string at = where + ".answerSlots." + name;
            d.answerSlots[name] = text(slots[name], at, slot->second.size - 1);
        }
    }
    if (o.isMember("malformed")) {
        const std::string s = text(o["malformed"], where + ".malformed", 32);
        if (s == "none") {
            d.malformed = Malformation::None;
        } else if (s == "short") {
            d.malformed = Malformation::Short;
        } else if (s == "badSectionLength") {
            d.malformed = Malformation::BadSectionLength;
        } else if (s == "badKind") {
            d.malformed = Malformation::BadKind;
        } else if (s == "badCommand") {
            d.malformed = Malformation::BadCommand;
        } else {
            fail(where + ".malformed",
                 "expected one of none, short, badSectionLength, badKind, badCommand, got \"" + s + "\"");
        }
    }
    // Must stay after `flags` and `model`. Read earlier, a text challenge for a device with flag
    // 0x4 would be judged by the default flags of 1 and refused, and the interface answer would be
    // sized with the default model name.
    readCommandFields(o, where, d);
}

// Adds the identity keys, which a fleet derives for itself, to the shared ones. Of all the keys
// only `ip` and `mac` are required.
DeviceProfile readDevice(const Json::Value& o, const std::string& where) {
    if (!o.isObject()) fail(where, "expected an object");
    std::set<std::string> known = kCommonKeys;
    known.insert({"ip", "mac", "headerMac"});
    rejectUnknownKeys(o, where, known);
    DeviceProfile d;
    if (!o.isMember("ip")) fail(where, "missing \"ip\"");
    d.ip = ipv4Text(o["ip"], where + ".ip", false);
    if (!o.isMember("mac")) fail(where, "missing \"mac\"");
    d.mac = text(o["mac"], where + ".mac", answer_slot::kMacText.size - 1);
    // The address is kept in two forms: `mac` as written, including its letter case, and
    // `macBytes` as numbers.
    if (!parseMacBytes(d.mac, 6, d.macBytes.data())) {
        fail(where + ".mac", "expected six hex pairs like 00:1A:2B:00:00:01, got \"" + d.mac + "\"");
    }
    if (o.isMember("headerMac")) {
        const std::string header = text(o["headerMac"], where + ".headerMac", 17);
        // Parsed into a local first; `headerMac` being set is what tells the device to use a
        // different address in the header.
        MacAddress bytes{};
        if (!parseMacBytes(header, 6, bytes.data()))
            fail(where + ".headerMac",
                 "expected six hex pairs like 00:1A:2B:00:00:01, got \"" + header + "\"");
        d.headerMac = bytes;
    }
    readCommonFields(o, where, d);
    return d;
}

// Appends `count` devices to `out`, which already holds the listed devices and earlier fleets; the
// limit on the total relies on that.
void generate(const Json::Value& o, const std::string& where, std::vector<DeviceProfile>& out) {
    if (!o.isObject()) fail(where, "expected an object");
    std::set<std::string> known = kCommonKeys;
    known.insert({"count", "ipStart", "macPrefix"});
    rejectUnknownKeys(o, where, known);
    for (const char* key : {"count", "ipStart", "macPrefix"}) {
        if (!o.isMember(key)) fail(where, std::string("missing \"") + key + "\"");
    }
    // Zero is valid and adds nothing. The subtraction below cannot wrap, as the listed devices are
    // capped at the same limit and each fleet keeps the total within it. With 60000 devices
    // present, 5536 more fit and 5537 are refused.
    const Json::UInt64 count = number(o["count"], where + ".count", kMaxGenerated);
    // Checked before the fleet is made: fleets that each fit must not add up past the total.
    if (count > kMaxGenerated - out.size()) {
        fail(where + ".count",
             "the configuration would hold more than " + std::to_string(kMaxGenerated) + " devices");
    }
    std::uint32_t first = 0;
    // The result needs no check: ipv4Text() has already thrown for text that parseIpv4() would
    // refuse.
    parseIpv4(ipv4Text(o["ipStart"], where + ".ipStart", false), first);
    if (count > 0 && Json::UInt64{first} + count - 1 > 0xffffffffULL) {
        fail(where + ".count", "addresses run past 255.255.255.255");
    }
    const std::string prefix = text(o["macPrefix"], where + ".macPrefix", 8);
    std::uint8_t prefixBytes[3] = {};
    if (!parseMacBytes(prefix, 3, prefixBytes)) {
        fail(where + ".macPrefix", "expected three hex pairs like 02:5A:00, got \"" + prefix + "\"");
    }
    // Read once and copied for each device, so a mistake in a shared field is reported once, and
    // even when `count` is 0.
    DeviceProfile common;
    readCommonFields(o, where, common);
    for (Json::UInt64 i = 0; i < count; ++i) {
        DeviceProfile d = common;
        d.ip = formatIpv4(static_cast<std::uint32_t>(first + i));
        // MAC suffixes count from 1, like the hand-written examples (…:00:00:01).
        const auto suffix = static_cast<std::uint32_t>(i + 1);
        // The suffix fills the last three bytes, highest first. Device 255 has suffix 256 and ends
        // in 00:01:00; the largest fleet reaches 65536, or 01:00:00, so two bytes would not do.
        // Each fleet starts again at 1, so separate fleets need different prefixes to have
        // different addresses.
        d.macBytes = {prefixBytes[0],
                      prefixBytes[1],
                      prefixBytes[2],
                      static_cast<std::uint8_t>(suffix >> 16),
                      static_cast<std::uint8_t>(suffix >> 8),
                      static_cast<std::uint8_t>(suffix)};
        // Room for 17 characters and the terminating NUL.
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", d.macBytes[0], d.macBytes[1],
                      d.macBytes[2], d.macBytes[3], d.macBytes[4], d.macBytes[5]);
        d.mac = mac;
        out.push_back(std::move(d));
    }
}

}  // namespace

// Works on the given range only, so `jsonText` needs no terminating NUL. Throws Error for whatever
// it does not accept. Listed devices come first in the result, then the fleets in the order
// written.
SimConfig SimConfig::parse(std::string_view jsonText) {
    Json::CharReaderBuilder builder;
    // Comments in the text are still allowed, just not kept. The next two settings turn silent
    // surprises into errors: text after the closing brace, and a key given twice, where otherwise
    // one value would win unnoticed.
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    builder["stackLimit"] = kMaxNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(jsonText.data(), jsonText.data() + jsonText.size(), &root, &errors);
    } catch (const Json::Exception&) {
        // The reader reports too deep a nesting by throwing, not through `errors`.
        throw Error("not valid JSON: nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    if (!parsed) throw Error("not valid JSON: " + errors);
    if (!root.isObject()) throw Error("the configuration must be a JSON object");
    rejectUnknownKeys(root, "config", {"devices", "generate", "keySeed", "dhcpPool", "certificates"});

    SimConfig config;
    // The default seed, overwritten as a whole when the configuration brings its own.
    config.keySeed_ = shippedKeySeed();
    if (root.isMember("keySeed")) {
        const std::string seed = text(root["keySeed"], "keySeed", config.keySeed_.size());
        // Longer text has already failed in text(), so this catches the shorter ones. With the
        // lengths equal, the copy fills the seed exactly.
        if (seed.size() != config.keySeed_.size()) fail("keySeed", "expected exactly 32 characters");
        std::copy(seed.begin(), seed.end(), config.keySeed_.begin());
    }
    if (root.isMember("certificates")) {
        config.certificateFolder_ = text(root["certificates"], "certificates", 4096);
        if (config.certificateFolder_.empty()) fail("certificates", "expected a folder");
    }
    if (root.isMember("dhcpPool")) {
        const Json::Value& pool =
            array(root["dhcpPool"], "dhcpPool", static_cast<Json::ArrayIndex>(kMaxGenerated));
        for (Json::ArrayIndex i = 0; i < pool.size(); ++i) {
            // Addresses keep their order and are not compared with each other or with those of the
            // devices.
            config.dhcpPool_.push_back(ipv4Text(pool[i], "dhcpPool[" + std::to_string(i) + "]", false));
        }
    }
    if (root.isMember("devices")) {
        const Json::Value& list =
            array(root["devices"], "devices", static_cast<Json::ArrayIndex>(kMaxGenerated));
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            config.devices_.push_back(readDevice(list[i], "devices[" + std::to_string(i) + "]"));
        }
    }
    if (root.isMember("generate")) {
        const Json::Value& g = root["generate"];
        // One fleet may stand as a plain object, several as an array. The error path follows the
        // form used: "generate.count" or "generate[1].count".
        if (g.isArray()) {
            for (Json::ArrayIndex i = 0; i < g.size(); ++i) {
                generate(g[i], "generate[" + std::to_string(i) + "]", config.devices_);
            }
        } else {
            generate(g, "generate", config.devices_);
        }
    }
    // Reached with both sections absent, with empty arrays, or with fleets whose count is 0.
    if (config.devices_.empty()) throw Error("the configuration defines no device");
    if (config.devices_.size() > kMaxGenerated) {
        throw Error("more than " + std::to_string(kMaxGenerated) + " devices");
    }
    return config;
}

// Reads the whole file before parsing. Binary mode passes the bytes on unchanged.
SimConfig SimConfig::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot read " + path.string());
    std::ostringstream buffer;
    // An empty file marks only `buffer` as failed, not `in`, so it passes the check below and
    // parse() then reports it as invalid JSON.
    buffer << in.rdbuf();
    if (in.bad()) throw Error("cannot read " + path.string());
    return parse(buffer.str());
}

}  // namespace nimbrel::devsim
