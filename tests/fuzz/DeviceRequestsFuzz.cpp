// The simulated device's side: every request decoder over one frame, and a command session fed a
// sequence of frames (hello, login, commands, in any order and shape).
//
// Input: a profile byte (0x1 user-name login, 0x2 cipher, 0x4 fixed challenge, 0x8 split or join
// frames), then frames, each a 16-bit length and the bytes.
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "devsim/CommandSession.h"
#include "devsim/DeviceProfile.h"
#include "devsim/SimDevice.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/CommandMessages.h"
#include "protocol/FrameHeader.h"
#include "protocol/PayloadCipher.h"

namespace {

using namespace nimbrel;

void decodeRequest(std::span<const std::uint8_t> frame) {
    if (frame.size() < kFrameHeaderSize) return;
    const FrameHeader header = headerToHost(frame.first<kFrameHeaderSize>());
    (void)parseHelloUser(frame, header);
    (void)parseLoginDigest(frame, header);
    (void)parseLocateRequest(frame, header);
    (void)parseStartUpgradeRequest(frame, header);

    const std::vector<QueryPair> query = parseGetValuesRequest(frame, header);
    if (const auto rebuilt = buildGetValues({header.senderMac, header.receiverMac}, query)) {
        const FrameHeader h = headerToHost(std::span(*rebuilt).first<kFrameHeaderSize>());
        FUZZ_CHECK(parseGetValuesRequest(*rebuilt, h) == query);
    }
    const std::vector<SetInfoPair> set = parseSetValuesRequest(frame, header);
    if (const auto rebuilt = buildSetValues({header.senderMac, header.receiverMac}, set)) {
        const FrameHeader h = headerToHost(std::span(*rebuilt).first<kFrameHeaderSize>());
        FUZZ_CHECK(parseSetValuesRequest(*rebuilt, h) == set);
    }
}

devsim::DeviceProfile profileFor(std::uint8_t choice) {
    devsim::DeviceProfile profile;
    profile.ip = "198.18.0.11";
    profile.mac = "00:1A:2B:00:00:01";
    profile.macBytes = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x01};
    profile.logins = {{std::string(kFirstShippedLogin.user), std::string(kFirstShippedLogin.password)}};
    if (choice & 0x1) profile.flags |= kUserNameHelloBit;
    if (choice & 0x2) profile.flags |= kCipherFlag;
    if (choice & 0x4) {
        if (choice & 0x1) {
            profile.challengeText = "fuzz-challenge";
        } else {
            profile.challengeNumber = 12345;
        }
    }
    if (choice & 0x8) profile.misbehave.insert(devsim::Misbehaviour::JoinFrames);
    return profile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    const PayloadCipher cipher(shippedKeySeed());
    devsim::SimDevice device(profileFor(choice), cipher);
    std::mt19937 random(1);
    devsim::CommandSession session(device, shippedKeySeed(), random, nullptr);
    while (!in.empty()) {
        const std::span<const std::uint8_t> frame = in.piece();
        decodeRequest(frame);
        if (session.onFrame(frame).close) break;
    }
    return 0;
}
