// Writes the seed corpus of every fuzz target with the project's own builders and writers.
// Usage: nimbrel-fuzz-seeds OUTPUT-FOLDER   (one subfolder per target; existing files are replaced)
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/DeviceProfile.h"
#include "devsim/SimDevice.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/list/ListColumns.h"
#include "engine/settings/Settings.h"
#include "engine/settings/SettingsStore.h"
#include "platform/IniFile.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandMessages.h"
#include "protocol/Discovery.h"
#include "protocol/InterfaceInfo.h"
#include "protocol/Md5.h"
#include "protocol/ModuleContainer.h"
#include "protocol/PayloadCipher.h"

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Root of the corpus. Both write functions build their paths from it, so main sets it before it
// calls the first seed function.
fs::path output;

// Creates the target's subfolder on demand, so seed functions can run in any order. Binary mode
// keeps the bytes as they are, and truncation leaves no tail of a longer file from an earlier run.
void write(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes) {
    fs::create_directories(output / target);
    std::ofstream out(output / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Takes the texts and hands their bytes on unchanged. A plain literal passed here ends at its
// first zero byte, because string_view then measures it by its terminator.
void write(const std::string& target, const std::string& name, std::string_view text) {
    write(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Reads through stream buffer iterators, which do not skip white space as formatted input would. A
// file that cannot be opened gives an empty result.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// High byte first, the order in which fuzz::Input::u16 reads: 0x0805 becomes 08 05. Bits above the
// low sixteen are dropped, so a length must stay below 65536 to describe the bytes that follow it.
void appendBe16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Sender first, then receiver. The receiver is also the MAC of the simulated device in profile(),
// so requests and answers speak of the same device.
const FrameAddress kAddress{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};

/// The header of a request as the device receives it.
FrameHeader request(std::uint16_t group, std::uint16_t command, std::uint32_t sequence) {
    // Fields not set here keep the defaults of FrameHeader. The answer builders take this header
    // as the request they reply to.
    FrameHeader h;
    h.group = group;
    h.command = command;
    h.sequence = sequence;
    h.senderMac = kAddress.sender;
    h.receiverMac = kAddress.receiver;
    return h;
}

// The text and the byte form of the MAC must name the same address: mac spells out the bytes of
// kAddress.receiver. An interface name is set only along with the user-name login bit.
devsim::DeviceProfile profile(std::uint16_t flags) {
    devsim::DeviceProfile p;
    p.ip = "198.18.0.11";
    p.mac = "00:1A:2B:3C:4D:5E";
    p.macBytes = kAddress.receiver;
    p.flags = flags;
    p.gateway = "198.18.0.1";
    p.dns1 = "198.18.0.2";
    p.firmware = "2.6.4";
    if (flags & kUserNameHelloBit) p.interfaceName = "eth0";
    return p;
}

// Two interfaces with one group each, the ids running on across them. One value holds a line
// break, so the seed also covers text of more than one line.
std::vector<InterfaceSpec> interfaces() {
    return {{"LAN", {{1, "Status", {{1, "IP address", "198.18.0.11"}, {2, "Uptime", "1 day"}}}}},
            {"WLAN", {{2, "Wireless", {{3, "SSID", "first\nsecond"}, {4, "Signal", "-51 dBm"}}}}}};
}

// Every basic info pair gets a value. The last item has none and carries a text in its fourth
// field instead, so one answer shows both forms.
std::vector<ValueItem> basicValues() {
    std::vector<ValueItem> items;
    for (const QueryPair& pair : basicInfoPairs())
        items.push_back({pair.section, pair.key, "value", std::nullopt});
    items.push_back({"netDev1", "ipAddress", std::nullopt, "Unknown key"});
    return items;
}

/// Every answer the tool can get, with the sequence numbers the TCP target's commands take.
std::vector<Bytes> answers() {
    namespace c = command;
    namespace g = command_group;
    // The order is fixed by the names in answerDecoderSeeds, which are matched by index. It is not
    // the order of the sequence numbers: the login comes second but carries 18, after the odd
    // numbers 1 to 17. The starred builders return an optional, which is taken as filled for these
    // small inputs.
    return {
        buildHelloAnswer(request(g::kLogin, c::kHello, 0), false, "", 12345),
        buildLoginAnswer(request(g::kLogin, c::kLogin, 18), 0),  // the login follows the queued commands
        *buildValuesAnswer(request(g::kInfo, c::kGetValues, 1), basicValues()),
        *buildInterfaceInfoAnswer(request(g::kInfo, c::kGetInterfaceInfo, 3), "ZR-5000", interfaces()),
        *buildValuesAnswer(request(g::kConfig, c::kSetValues, 5),
                           std::vector<ValueItem>{{"board", "deviceName", "fuzz", std::nullopt}}),
        buildLocateAnswer(request(g::kSystem, c::kLocate, 7)),
        buildRebootAnswer(request(g::kSystem, c::kReboot, 9), 0),
        buildUpgradeStartAnswer(request(g::kSystem, c::kStartUpgrade, 11), {1, 5802, 0}),
        buildReceivedSizeAnswer(request(g::kSystem, c::kQueryReceivedSize, 13), 4096),
        buildCommitAnswer(request(g::kSystem, c::kCommitFirmware, 15), 0),
        buildUpgradeProgressAnswer(request(g::kSystem, c::kQueryUpgradeProgress, 17), 100),
    };
}

// The three datagrams come from the simulated device itself and differ only in the flags: 1 alone,
// then 1 with the user-name bit, then 1 with the cipher bit.
void discoverySeeds() {
    const PayloadCipher cipher(shippedKeySeed());
    const MacAddress requester{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    write("discovery_answer", "plain",
          devsim::SimDevice(profile(1), cipher).answerFor(requester, "198.18.0.1"));
    write("discovery_answer", "user-name-login",
          devsim::SimDevice(profile(1 | kUserNameHelloBit), cipher).answerFor(requester, "198.18.0.1"));
    write("discovery_answer", "cipher",
          devsim::SimDevice(profile(1 | kCipherFlag), cipher).answerFor(requester, "198.18.0.1"));
}

void tcpSeeds() {
    const PayloadCipher cipher(shippedKeySeed());
    // Each TCP seed opens with the device flags as two bytes. After them come pieces, each led by
    // a one-byte length.
    const auto seed = [](std::uint16_t flags) {
        Bytes b;
        appendBe16(b, flags);
        return b;
    };
    const std::vector<Bytes> all = answers();

    Bytes joined = seed(1);
    joined.push_back(0);  // one piece: everything left
    for (const Bytes& a : all) append(joined, a);
    write("tcp_receive", "every-answer-at-once", joined);

    Bytes split = seed(1);
    // Cuts each answer into pieces of 7 bytes, the last one shorter: 20 bytes give 7, 7 and 6. A
    // piece does not reach into the next answer, and its length is at least 1, which matters
    // because 0 would mean everything left.
    for (const Bytes& a : all) {
        for (std::size_t at = 0; at < a.size(); at += 7) {
            const std::size_t n = std::min<std::size_t>(7, a.size() - at);
            split.push_back(static_cast<std::uint8_t>(n));
            append(split, std::span(a).subspan(at, n));
        }
    }
    write("tcp_receive", "every-answer-in-pieces", split);

    // The flags announce the cipher, and each answer is enciphered as a frame of its own before
    // the frames are joined. Enciphering the joined bytes would treat them as a single frame.
    Bytes sealed = seed(1 | kCipherFlag);
    sealed.push_back(0);
    for (const Bytes& a : all) append(sealed, *cipher.encipherFrame(a));
    write("tcp_receive", "every-answer-enciphered", sealed);
}

void answerDecoderSeeds() {
    // Runs parallel to answers(): names[i] becomes the file name of all[i]. An answer added,
    // removed or moved there needs the same change here, or seeds get wrong names or the index
    // runs past this array.
    const char* names[] = {"hello",         "login",  "basic-info",      "interface-info",
                           "set-values",    "locate", "reboot",          "upgrade-start",
                           "received-size", "commit", "upgrade-progress"};
    const std::vector<Bytes> all = answers();
    for (std::size_t i = 0; i < all.size(); ++i) write("answer_decoders", names[i], all[i]);
    // The list above holds the hello with a number as challenge, 12345. This one carries a text
    // instead.
    write("answer_decoders", "hello-text",
          buildHelloAnswer(request(command_group::kLogin, command::kHello, 0), true, "challenge-text", 0));
}

void deviceRequestSeeds() {
    const PayloadCipher cipher(shippedKeySeed());
    // Hello and login lead, so that the commands after them meet a session that has seen both. The
    // reboot request comes last.
    const std::vector<Bytes> requests = {
        *buildHello(kAddress, false, ""),
        buildLogin(kAddress, md5("zelt12345")),
        *buildGetValues(kAddress, basicInfoPairs()),
        buildGetInterfaceInfo(kAddress),
        *buildSetValues(kAddress, std::vector<SetInfoPair>{{"board", "deviceName", "fuzz"}}),
        buildLocate(kAddress, true),
        buildStartUpgrade(kAddress, 4096),
        buildQueryReceivedSize(kAddress),
        buildCommitFirmware(kAddress),
        buildQueryUpgradeProgress(kAddress),
        buildReboot(kAddress),
    };
    // Builds one input for the device target: the profile byte, then each request behind its
    // 16-bit length. Requests are numbered upwards from firstSequence, so the eleven of them take
    // 100 to 110 when it is 100.
    const auto session = [&](std::uint8_t choice, bool encipher, std::uint32_t firstSequence) {
        Bytes b{choice};
        std::uint32_t sequence = firstSequence;
        // Copies each frame on purpose, since numbering and enciphering change it and later
        // sessions start from the same requests.
        for (Bytes frame : requests) {
            writeBe32(frame.data() + wire::kSequence, sequence++);
            // Enciphering follows the numbering, so the sealed frame is made from the final
            // header. The length is taken after it, because enciphering brings the part behind the
            // clear header to a multiple of 16 and can change the size.
            if (encipher) frame = *cipher.encipherFrame(frame);
            appendBe16(b, frame.size());
            append(b, frame);
        }
        return b;
    };
    // The profile byte and the encipher argument have to agree: 0x2 makes the device use the
    // cipher, and only that session seals its frames.
    write("device_requests", "plain-session", session(0, false, 0));
    write("device_requests", "fixed-challenge", session(0x4, false, 100));
    write("device_requests", "enciphered-session", session(0x2, true, 0));

    // Bits 0x1 and 0x4 together select a device with user-name login and a fixed challenge text,
    // so the hello has to carry a user name.
    Bytes named{0x1 | 0x4};
    const Bytes hello = *buildHello(kAddress, true, "admin");
    appendBe16(named, hello.size());
    append(named, hello);
    write("device_requests", "user-name-hello", named);
}

void cipherSeeds() {
    const CipherKey seed = shippedKeySeed();
    const auto material = PayloadCipher::loginKeyMaterial("zelt", "12345");
    // The order is that of the cipher target's input: key seed, login key material, data. The
    // target cuts the first two off by length, so everything behind them is payload.
    const auto make = [&](std::span<const std::uint8_t> data) {
        Bytes b(seed.begin(), seed.end());
        append(b, material);
        append(b, data);
        return b;
    };
    write("cipher", "frame", make(buildLocate(kAddress, true)));
    // These 16 characters fill exactly one cipher block, and they fit within the 24 bytes the
    // target uses for its firmware version check.
    const std::string_view version = "2.6.4-build-1234";
    write("cipher", "firmware-version",
          make(std::span(reinterpret_cast<const std::uint8_t*>(version.data()), version.size())));
}

// Writes the list to disk and reads it back, so the seed has the exact form the tool stores. The
// password matches the one fileSeeds puts in key.dat. With another one, the target would load the
// list under a password it was not written with.
Bytes loginFileBytes(const fs::path& folder, std::optional<bool> defaultLogin) {
    const Settings settings;
    writeLoginFile(folder, settings.passwordMaskTable, "utility-pw", defaultLogin,
                   {{"Default1", "admin", "*", "zelt"},
                    {"Default2", "admin", "**", "lusk"},
                    {"198.18.0.11", "operator", "00:1A:2B:3C:4D:5E", "device-password"}});
    return readFile(loginFilePath(folder));
}

// The writers used here take paths, so the files go to the scratch folder first and their bytes
// are then copied into the corpus. Paths are reused, so each file is read before the next write to
// it.
void fileSeeds(const fs::path& scratch) {
    const Settings settings;

    // INI texts: a login list and a settings file.
    write("ini", "custom.dat", loginFileBytes(scratch, true));
    IniFile ini;
    ini.set("ZrnSearch", "cnt", "5");
    ini.set("ZrnSearch", "rty", "1000");
    ini.set("Logins", "firstDefaultUser", "admin");
    ini.set("Keys", "keySeed", std::string(64, 'a'));
    write("ini", "settings", ini.serialize());
    write("ini", "comments-and-crlf", "; comment\r\n[Main]\r\n name = value \r\n# other\r\nempty=\r\n");

    // key.dat and custom.dat.
    writeKeyFile(scratch, settings.passwordMaskTable, "utility-pw");
    const Bytes key = readFile(keyFilePath(scratch));
    // One round has the switch set to true, the other passes an empty optional. The file name
    // below depends on whether a value is present, not on which value it is.
    for (const std::optional<bool> defaultLogin : {std::optional<bool>(true), std::optional<bool>()}) {
        Bytes b;
        // Key file length, key file, then the login list to the end, as the credential target
        // splits them. The list needs no length because the target takes the rest.
        appendBe16(b, key.size());
        append(b, key);
        append(b, loginFileBytes(scratch, defaultLogin));
        write("credential_files", defaultLogin ? "default-login-on" : "no-switch", b);
    }

    // The settings file.
    const fs::path conf = scratch / "nimbrel.conf";
    IniFile full;
    full.set("Logins", "firstDefaultUser", "admin");
    full.set("Logins", "secondDefaultPassword", "lusk");
    full.set("Web", "agentName", "NIMBRELSEARCH.26");
    full.set("Keys", "passwordMaskTable", std::string(64, 'F'));
    // Saved first, since the settings store then writes the search options to the same path. The
    // seed is read after both steps.
    full.save(conf);
    Settings options;
    options.retryCount = 3;
    options.searchOnStart = true;
    SettingsStore(conf).storeSearchOptions(options);
    write("settings_file", "full", readFile(conf));
    // A negative count, a word in place of a number, a zero and a key seed of two characters,
    // where the INI seed above has 64.
    write("settings_file", "bad-values", "[ZrnSearch]\ncnt=-1\nrty=x\nprotocol_t=0\n[Keys]\nkeySeed=12\n");

    // CLIST.
    const fs::path clist = scratch / "CLIST";
    const auto& defaults = defaultColumnCaptions();
    writeColumnList(clist, {defaults.begin(), defaults.end()});
    write("column_list", "defaults", readFile(clist));
    // Replaces the default list at the same path with a short one that includes a caption named as
    // unknown.
    writeColumnList(clist, {"Model name", "SSID", "Signal", "Unknown caption"});
    write("column_list", "custom", readFile(clist));
}

// Three documents: listed devices, a generated fleet, and one device with the settings for its
// command session. The raw string pieces join with nothing between them, so the commas that JSON
// needs stand inside the pieces.
void simConfigSeeds() {
    write(
        "sim_config", "two-devices",
        R"({"devices":[{"model":"ZR-5000","ip":"198.18.0.11","mac":"00:1A:2B:00:00:01"},)"
        R"({"model":"ZC-210","ip":"198.18.0.12","mac":"00:1A:2B:00:00:02","flags":21,"interfaceName":"eth0"}]})");
    write("sim_config", "fleet",
          R"({"generate":{"count":3,"ipStart":"198.18.0.10","macPrefix":"02:5A:00","mask":"255.255.240.0",)"
          R"("firmware":"2.6.4","answerTo":"broadcast","dropEvery":3,"delayMs":5,"malformed":"none"},)"
          R"("keySeed":"NimbrelToolKeySeed-2026-Default!"})");
    write("sim_config", "command-side",
          R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","flags":5,)"
          R"("logins":[{"user":"admin","password":"zelt"}],"digestWithUser":true,"challenge":"fixed",)"
          R"("values":{"board|deviceName":"lab"},"refuse":{"netDev1|ipAddress":"Read only"},)"
          R"("interfaceTitle":"Lab","interfaces":[{"name":"LAN","groups":[{"id":1,"name":"Status",)"
          R"("items":[{"id":1,"label":"IP address","value":"198.18.0.11"}]}]}],)"
          R"("misbehave":["splitFrames","wrongSequence"]}]})");
}

void moduleContainerSeeds() {
    const std::string text = "[network]\nip=198.18.0.10\nmask=255.255.255.0\n";
    const Bytes configuration(text.begin(), text.end());
    Bytes container = packConfiguration(configuration).container;
    write("module_container", "config", container);
    Bytes padded = container;
    // Rounds the size up to whole blocks of 128: 300 bytes become 384, while 256 stay 256 and get
    // no padding. Only the added bytes are 0x1a.
    padded.resize(((padded.size() + 127) / 128) * 128, 0x1a);  // as an XMODEM transfer leaves it
    write("module_container", "config-padded", padded);
    Bytes badSum = container;
    // Flips all eight bits of the byte, so it differs whatever it held before. The change is made
    // in a copy, and the container needs at least 13 bytes for it.
    badSum[12] ^= 0xff;
    write("module_container", "bad-checksum", badSum);
}

void webAnswerSeeds() {
    // A text behind its 16-bit length, the form fuzz::Input::piece reads.
    const auto piece = [](Bytes& out, std::string_view text) {
        appendBe16(out, text.size());
        append(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    // A description, a diagnostic state, flags 0x805, then the answers of a login and a query.
    Bytes seed;
    piece(seed,
          R"({"success":true,"version":2,"currentopMode":1,"opMode":[{"key":"ap","value":"AP","idx":1}],)"
          R"("ifInfo":[{"ifName":"br0","LabelName":"LAN","idx":0,"opMode":[1]}],)"
          R"("uiInfo":{"ipAddress":{"config":[{"section":"netDev1","item":"ipv4Addr","supportIf":[0]}]}}})");
    piece(seed, "DONE|2|1");
    appendBe16(seed, 0x0805);
    seed.push_back(0);  // 200: the nonce
    piece(seed, "0123456789abcdef0123456789abcdef");
    // The value is 13. Two pieces follow it, the body and then the cookie, whereas the answers led
    // by 0 have one piece each.
    seed.push_back(4 | 8 | 1);  // 302 to the login page, with a cookie
    piece(seed, "moved");
    piece(seed, "SID=abc; path=/");
    seed.push_back(0);
    piece(seed, "RUNNING|0|0");
    write("web_answers", "login-and-state", seed);
}

void shownTextSeeds() {
    // A terminal title and a cleared screen; then Latin-1, a C1 control in UTF-8, a surrogate, a
    // four-byte character and a cut sequence.
    write("shown_text", "title-and-clear", std::string_view("\x1b]0;owned\x07\x1b[2J"));
    // The literal is split after \x9b because a hex escape takes every hex digit that follows:
    // joined up, the 3 and 1 of "31m" would become part of the escape.
    write("shown_text", "mixed-bytes",
          std::string_view("Caf\xe9 \xc2\x9b"
                           "31m \xed\xa0\x80 \xf0\x9f\x93\xa1 \xe2\x82"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: nimbrel-fuzz-seeds OUTPUT-FOLDER\n";
        return 2;
    }
    output = argv[1];
    // The process id in the name keeps runs at the same time out of each other's files.
    const fs::path scratch = fs::temp_directory_path() / ("nimbrel-fuzz-seeds-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    discoverySeeds();
    tcpSeeds();
    answerDecoderSeeds();
    deviceRequestSeeds();
    cipherSeeds();
    fileSeeds(scratch);
    simConfigSeeds();
    moduleContainerSeeds();
    webAnswerSeeds();
    shownTextSeeds();
    // Only fileSeeds uses the folder, and it has copied what it needs into the corpus by now.
    fs::remove_all(scratch);
    return 0;
}
