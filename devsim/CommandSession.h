#pragma once
// The protocol state of one command connection to a simulated device: hello and login, the body
// cipher, and the answers to the commands that follow a login. It does no I/O; it turns each
// received frame into the bytes to write.

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "devsim/DeviceProfile.h"
#include "protocol/CommandMessages.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

class RequestRecorder;
class SimDevice;

/// One write the connection owes its peer, already enciphered where the device enciphers.
struct SessionWrite {
    std::vector<std::uint8_t> bytes;
    bool holdForNext = false;  // may wait for the next write and go out together with it
    /// Goes out this much later, on its own, without holding back the writes after it.
    std::chrono::milliseconds delay{0};
};

struct SessionReply {
    std::vector<SessionWrite> writes;
    bool close = false;  // close once the writes are out; nothing more is read
};

class CommandSession {
  public:
    /// `device`, `random` and `recorder` (may be null) must outlive the session.
    CommandSession(SimDevice& device, const CipherKey& keySeed, std::mt19937& random,
                   RequestRecorder* recorder);
    CommandSession(const CommandSession&) = delete;
    CommandSession& operator=(const CommandSession&) = delete;

    /// One whole frame as received (36 + tailLength bytes, enciphered if the device enciphers).
    SessionReply onFrame(std::span<const std::uint8_t> received);

  private:
    void onHello(const FrameHeader& header, std::span<const std::uint8_t> frame, SessionReply& reply);
    void onLogin(const FrameHeader& header, std::span<const std::uint8_t> frame, SessionReply& reply);
    void onEncipheredLogin(std::span<const std::uint8_t> received, SessionReply& reply);
    void onCommand(const FrameHeader& header, std::span<const std::uint8_t> frame, SessionReply& reply);
    bool digestMatches(const LoginEntry& entry, const std::string& challenge, const Md5Digest& digest) const;
    void finishLogin(const FrameHeader& request, const LoginEntry* accepted, SessionReply& reply);
    void emit(std::optional<Frame> frame, SessionReply& reply, bool holdForNext = false,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void record(const FrameHeader& header, bool readable, const std::optional<std::string>& user = {});
    std::string randomChallengeText();

    SimDevice& device_;
    const DeviceProfile& profile_;
    PayloadCipher cipher_;
    std::mt19937& random_;
    RequestRecorder* recorder_;
    std::string helloUser_;
    // The challenge text the digest is made over; one login attempt uses it up.
    std::optional<std::string> challenge_;
    bool loggedIn_ = false;
    bool closing_ = false;
};

}  // namespace nimbrel::devsim
