/*
 * Each received frame passes through one gate, which deciphers it where the device enciphers,
 * checks its lengths, records it and hands it to the hello, login or command step. A hello stores
 * a challenge, a login uses that challenge up and decides whether the session is logged in, and
 * commands are served only while it is. On an enciphering device the login also settles the key
 * for later frames, by trying the key of each configured login. Answers are appended to the reply
 * in the order they are made, and they all leave through one function that can suppress them and
 * enciphers them.
 */
#include "devsim/CommandSession.h"

#include <utility>

#include "devsim/RequestRecorder.h"
#include "devsim/SimDevice.h"
#include "protocol/ByteOrder.h"
#include "protocol/InterfaceInfo.h"

namespace nimbrel::devsim {

namespace {

constexpr std::uint8_t kLoginStatusAccepted = 0;
constexpr std::uint8_t kLoginStatusRefused = 1;
constexpr std::uint16_t kStatusRefused = 1;
// The verdict on a commit before the whole file arrived.
constexpr std::uint16_t kCommitIncomplete = 2105;
constexpr std::uint32_t kWrongSequenceOffset = 1000;
// Far from any number a client that counts up from 0 reaches in one run.
constexpr std::uint32_t kStraySequenceOffset = 0x8000'0000U;
constexpr const char* kUnknownKeyError = "Unknown key";
// What follows the clear header must be a whole number of these blocks, or the frame is not
// deciphered at all.
constexpr std::size_t kCipherBlock = 16;
// Frames of this kind and above are enciphered with the login key, those below with the built-in one.
constexpr std::uint8_t kFirstLoginKeyKind = 5;

// The frame must hold at least kFrameHeaderSize bytes, because `first` does not check this;
// onFrame drops shorter ones before calling here.
FrameHeader headerOf(std::span<const std::uint8_t> frame) {
    return headerToHost(frame.first<kFrameHeaderSize>());
}

/// The check a receiver makes before it trusts a frame's lengths.
bool acceptable(const FrameHeader& h, std::size_t size) {
    // Only a tail that claims too much is refused: with 24 bytes after the clear header, a
    // tailLength of 24 or less passes and 25 fails.
    if (h.tailLength > size - kClearHeaderSize) return false;
    // With exactly one section, both lengths must match the frame size to the byte; with another
    // section count they are not compared.
    return h.sectionCount != 1 ||
           (h.sectionLength == size - kSectionStart && h.payloadLength == size - kFrameHeaderSize);
}

// This is the form in which the profile's `values` and `refuse` maps are keyed, so the lookups
// fail if the separator changes in one place only.
std::string valueKey(const std::string& section, const std::string& key) {
    return section + "|" + key;
}

}  // namespace

// The profile is bound by reference, so a later change to it shows at the next frame. The cipher
// belongs to this session alone, which keeps one connection's login key away from the others.
CommandSession::CommandSession(SimDevice& device, const CipherKey& keySeed, std::mt19937& random,
                               RequestRecorder* recorder)
    : device_(device), profile_(device.profile()), cipher_(keySeed), random_(random), recorder_(recorder) {}

// An empty reply means there is nothing to write. Frames that are too short, or that come after
// the session began closing, are dropped without being recorded.
SessionReply CommandSession::onFrame(std::span<const std::uint8_t> received) {
    SessionReply reply;
    if (closing_ || received.size() < kFrameHeaderSize) return reply;

    // `frame` is only a view. `plain` is declared out here because it must outlive the block that
    // fills it, as `frame` may point into it until the end.
    std::span<const std::uint8_t> frame = received;
    std::vector<std::uint8_t> plain;
    if (profile_.flags & kCipherFlag) {
        if ((received.size() - kClearHeaderSize) % kCipherBlock != 0) {
            record(headerOf(received), false);
            return reply;
        }
        const std::uint8_t kind = received[wire::kKind];
        // A pending challenge and a finished login never exist together: a hello clears loggedIn_
        // before it sets challenge_, and a login empties challenge_ before it sets loggedIn_.
        if (kind >= kFirstLoginKeyKind && challenge_) {
            // The login key follows from the password, so the device learns which login the
            // client means only by trying each one's key.
            onEncipheredLogin(received, reply);
            return reply;
        }
        if (kind >= kFirstLoginKeyKind && !loggedIn_) {
            // No login key agreed yet: the body cannot be read, and is ignored like any command
            // before a login.
            record(headerOf(received), false);
            return reply;
        }
        // Only whole blocks get this far, and kinds of 5 and up only once loggedIn_ is set.
        plain = *cipher_.decipherReceive(received);
        frame = plain;
    }

    const FrameHeader header = headerOf(frame);
    if (!acceptable(header, frame.size())) {
        record(header, true);
        return reply;
    }
    // A hello is recorded inside onHello, together with its user name, so it has to leave before
    // the general record below or it would be recorded twice.
    if (header.group == command_group::kLogin && header.command == command::kHello) {
        onHello(header, frame, reply);
        return reply;
    }
    record(header, true);
    // A login is handled in any state. One repeated without a new hello finds no challenge, so it
    // is refused and also ends the current login. Other commands before a login are recorded but
    // get no answer.
    if (header.group == command_group::kLogin && header.command == command::kLogin) {
        onLogin(header, frame, reply);
    } else if (loggedIn_) {
        onCommand(header, frame, reply);
    }
    return reply;
}

void CommandSession::onHello(const FrameHeader& header, std::span<const std::uint8_t> frame,
                             SessionReply& reply) {
    const std::optional<std::string> user = parseHelloUser(frame, header);
    // A hello without a usable name is recorded with an empty one and changes nothing, so an
    // earlier login or challenge survives it.
    record(header, true, user.value_or(std::string()));
    if (!user) return;  // a name cut short or too long
    // A hello starts a new login exchange, so whatever the last login allowed ends here.
    loggedIn_ = false;
    challenge_.reset();
    helloUser_ = *user;
    // The old login is already gone and no new challenge is set, so a login sent after this
    // silence is refused.
    if (profile_.misbehaves(Misbehaviour::NoHelloAnswer)) return;

    const bool userNameLogin = profile_.flags & kUserNameHelloBit;
    std::string text;
    std::uint32_t number = 0;
    if (userNameLogin) {
        text = profile_.challengeText ? *profile_.challengeText : randomChallengeText();
        challenge_ = text;
    } else {
        // The answer carries the number itself, while the digest is made over its signed text:
        // 4294967295 is sent as it is and becomes "-1" in challenge_.
        number = profile_.challengeNumber ? *profile_.challengeNumber : static_cast<std::uint32_t>(random_());
        // The client turns the number into signed decimal text before it digests it.
        challenge_ = std::to_string(static_cast<std::int32_t>(number));
    }

    // The stray answer must be emitted first to arrive ahead of the real one. It draws its own
    // random challenge and leaves challenge_ alone, so the login still depends on the second
    // answer.
    if (profile_.misbehaves(Misbehaviour::StrayAnswer)) {
        FrameHeader stray = header;
        stray.sequence += kStraySequenceOffset;
        emit(buildHelloAnswer(stray, userNameLogin, randomChallengeText(),
                              static_cast<std::uint32_t>(random_())),
             reply);
    }
    emit(buildHelloAnswer(header, userNameLogin, text, number), reply);
    // `reply.close` tells the connection to end after its writes; closing_ makes onFrame ignore
    // frames that are handed over before that happens.
    if (profile_.misbehaves(Misbehaviour::CloseAfterHello)) {
        reply.close = true;
        closing_ = true;
    }
}

bool CommandSession::digestMatches(const LoginEntry& entry, const std::string& challenge,
                                   const Md5Digest& digest) const {
    // The login is tied to the name from the hello only where hellos carry the user name flag; on
    // other devices each configured entry is a candidate.
    if ((profile_.flags & kUserNameHelloBit) && entry.user != helloUser_) return false;
    // For user "u", password "p" and challenge "12", the digest is made over "up12" with
    // digestWithUser and over "p12" without it.
    const std::string material =
        profile_.digestWithUser ? entry.user + entry.password + challenge : entry.password + challenge;
    return md5(material) == digest;
}

void CommandSession::onLogin(const FrameHeader& header, std::span<const std::uint8_t> frame,
                             SessionReply& reply) {
    // The challenge is taken before anything can fail, so a failed attempt uses it up too and the
    // client needs a new hello to try again. A missing challenge or unreadable digest still gets a
    // refusal.
    const std::optional<std::string> challenge = std::exchange(challenge_, std::nullopt);
    const std::optional<Md5Digest> digest = parseLoginDigest(frame, header);
    const LoginEntry* accepted = nullptr;
    if (challenge && digest) {
        for (const LoginEntry& entry : profile_.logins) {
            if (digestMatches(entry, *challenge, *digest)) {
                accepted = &entry;
                break;
            }
        }
    }
    finishLogin(header, accepted, reply);
}

// challenge_ must be set on entry, which onFrame checks before it calls here.
void CommandSession::onEncipheredLogin(std::span<const std::uint8_t> received, SessionReply& reply) {
    const std::string challenge = *std::exchange(challenge_, std::nullopt);
    std::optional<FrameHeader> opened;
    const LoginEntry* accepted = nullptr;
    for (const LoginEntry& entry : profile_.logins) {
        const CipherKey material = PayloadCipher::loginKeyMaterial(entry.password, challenge);
        // Each try overwrites the cipher's login key, so the loop must stop at the accepted entry;
        // going on would leave a later entry's key in place.
        cipher_.setLoginKey(material);
        const std::vector<std::uint8_t> plain = *cipher_.decipherReceive(received);
        const FrameHeader header = headerOf(plain);
        // A wrong key turns these 48 bits into noise, so a match means the key is the client's.
        if (header.group != command_group::kLogin || header.command != command::kLogin ||
            header.itemCount != 1 || !acceptable(header, plain.size())) {
            continue;
        }
        // The key depends on password and challenge but not on the user, so entries sharing a
        // password all open the frame. It is recorded for the first only, and the search goes on
        // because the digest check may still pick a later entry.
        if (!opened) {
            opened = header;
            record(header, true);
        }
        const std::optional<Md5Digest> digest = parseLoginDigest(plain, header);
        if (digest && digestMatches(entry, challenge, *digest)) {
            accepted = &entry;
            break;
        }
    }
    if (!opened) {
        // Nobody's key opens it; the clear part still tells whom to answer.
        FrameHeader clear = headerOf(received);
        // Recorded as it arrived, before group and command are overwritten so that the refusal is
        // built as the answer to a login.
        record(clear, false);
        clear.group = command_group::kLogin;
        clear.command = command::kLogin;
        opened = clear;
    }
    // On success the key of the accepted login stays set for the commands that follow.
    finishLogin(*opened, accepted, reply);
}

// A null `accepted` means refusal. Both login paths end here, so that RejectLogin, the recorder
// and the answer treat them alike.
void CommandSession::finishLogin(const FrameHeader& request, const LoginEntry* accepted,
                                 SessionReply& reply) {
    if (profile_.misbehaves(Misbehaviour::RejectLogin)) accepted = nullptr;
    loggedIn_ = accepted != nullptr;
    if (recorder_ != nullptr)
        recorder_->recordLogin(profile_.ip, loggedIn_, loggedIn_ ? accepted->user : helloUser_);
    emit(buildLoginAnswer(request, loggedIn_ ? kLoginStatusAccepted : kLoginStatusRefused), reply,
         profile_.misbehaves(Misbehaviour::JoinFrames));
}

void CommandSession::onCommand(const FrameHeader& header, std::span<const std::uint8_t> frame,
                               SessionReply& reply) {
    // Only the answers are built from this copy; parsing keeps using `header`. Under
    // WrongSequence, a request numbered 7 is answered as 1007.
    FrameHeader request = header;
    if (profile_.misbehaves(Misbehaviour::WrongSequence)) request.sequence += kWrongSequenceOffset;

    switch (header.command) {
        case command::kGetValues: {
            std::vector<ValueItem> items;
            for (QueryPair& pair : parseGetValuesRequest(frame, header)) {
                // The lookup key has to be built before the next statement moves the strings out
                // of `pair`. An unknown key still gets an item, with an empty value and the error
                // text, so the answer has one item for each pair asked.
                const std::optional<std::string> value = device_.value(valueKey(pair.section, pair.key));
                items.push_back({std::move(pair.section), std::move(pair.key), value.value_or(std::string()),
                                 value ? std::nullopt : std::optional<std::string>(kUnknownKeyError)});
            }
            emit(buildValuesAnswer(request, items), reply);
            break;
        }
        case command::kGetInterfaceInfo:
            emit(buildInterfaceInfoAnswer(request, device_.interfaceTitle(), device_.interfaces()), reply);
            break;
        case command::kSetValues: {
            // `items` answers every triple, refused ones included, while `accepted` holds only
            // what may be applied. With three triples and one refused, they end with 3 and 2
            // entries, and applySet is told that the set is not complete.
            std::vector<ValueItem> items;
            std::vector<SetInfoPair> accepted;
            const std::vector<SetInfoPair> triples = parseSetValuesRequest(frame, header);
            for (const SetInfoPair& triple : triples) {
                const std::string key = valueKey(triple.section, triple.key);
                std::optional<std::string> error;
                if (const auto refused = profile_.refuse.find(key); refused != profile_.refuse.end()) {
                    error = refused->second;
                } else {
                    accepted.push_back(triple);
                }
                items.push_back({triple.section, triple.key, triple.value, std::move(error)});
            }
            if (recorder_ != nullptr) recorder_->recordSet(profile_.ip, triples);
            // A change with a refused part leaves the device's network as it was.
            const std::optional<std::string> moveTo =
                device_.applySet(accepted, accepted.size() == triples.size());
            // The change has been applied by now, so leaving out the answer does not undo it.
            if (!profile_.misbehaves(Misbehaviour::NoSetAnswer))
                emit(buildValuesAnswer(request, items), reply);
            // The answer is already queued on this connection; new ones must find the new address.
            if (moveTo) device_.moveTo(*moveTo);
            break;
        }
        case command::kLocate: {
            const std::optional<bool> on = parseLocateRequest(frame, header);
            if (on && recorder_ != nullptr) recorder_->recordLocate(profile_.ip, *on);
            emit(buildLocateAnswer(request, on ? 0 : kStatusRefused), reply);
            break;
        }
        // Both the announced payload and the bytes present must cover the two-byte argument before
        // it is read.
        case command::kReboot: {
            // The argument must be 0; the device refuses anything else.
            const bool valid = header.payloadLength >= 2 && frame.size() >= kFrameHeaderSize + 2 &&
                               readBe16(frame.data() + kFrameHeaderSize) == 0;
            emit(buildRebootAnswer(request, valid ? 0 : kStatusRefused), reply);
            if (valid) device_.reboot(SimDevice::Clock::now());
            break;
        }
        case command::kStartUpgrade: {
            const std::optional<std::uint32_t> size = parseStartUpgradeRequest(frame, header);
            // An unreadable size never reaches the device. A refusal carries port 0 and status 1,
            // an acceptance port 5802 and status 0.
            const bool accepted = size && device_.startUpgrade(*size);
            emit(buildUpgradeStartAnswer(request, {0, accepted ? kFirmwareTransferPort : std::uint16_t{0},
                                                   accepted ? std::uint16_t{0} : kStatusRefused}),
                 reply);
            break;
        }
        case command::kQueryReceivedSize:
            if (!profile_.misbehaves(Misbehaviour::NoSizeAnswer)) {
                emit(buildReceivedSizeAnswer(request, device_.receivedSize()), reply);
            }
            break;
        case command::kCommitFirmware:
            // The device is asked first, so commitCode matters only once it takes the commit. An
            // accepted file is answered after writeMs, 3000 ms by default, and progress queries
            // sent meanwhile are answered without waiting for it.
            if (!device_.commit(SimDevice::Clock::now())) {
                emit(buildCommitAnswer(request, kCommitIncomplete), reply);
            } else if (profile_.commitCode != 0) {
                emit(buildCommitAnswer(request, profile_.commitCode), reply);  // the file is judged at once
            } else if (!profile_.misbehaves(Misbehaviour::NeverFinishWriting)) {
                // The verdict comes when the writing is done.
                emit(buildCommitAnswer(request, 0), reply, false,
                     std::chrono::milliseconds(profile_.writeMs));
            }
            break;
        case command::kQueryUpgradeProgress:
            emit(buildUpgradeProgressAnswer(request, device_.writeProgress(SimDevice::Clock::now())), reply);
            break;
        default:
            break;  // not served by this simulator: left unanswered
    }
}

// Callers have already changed the session or device, so an answer dropped here undoes nothing.
void CommandSession::emit(std::optional<Frame> frame, SessionReply& reply, bool holdForNext,
                          std::chrono::milliseconds delay) {
    if (!frame) return;  // an answer too large for one frame is not sent
    // The command must be read before enciphering, which would hide it. Hello answers are exempt
    // from NoAnswer, so a client still gets a challenge.
    const bool helloAnswer = headerOf(*frame).command == command::kHelloAnswer;
    if (profile_.misbehaves(Misbehaviour::NoAnswer) && !helloAnswer) return;
    if (profile_.flags & kCipherFlag) {
        std::optional<std::vector<std::uint8_t>> enciphered = cipher_.encipherFrame(*frame);
        if (!enciphered) return;
        frame = std::move(*enciphered);
    }
    reply.writes.push_back({std::move(*frame), holdForNext, delay});
}

// When `readable` is false the header comes from a frame that was not deciphered, so its group and
// command may be ciphertext. `user` is given for hellos only.
void CommandSession::record(const FrameHeader& header, bool readable,
                            const std::optional<std::string>& user) {
    if (recorder_ != nullptr) recorder_->recordCommand(profile_.ip, header, readable, user);
}

std::string CommandSession::randomChallengeText() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(kHelloChallengeTextSize, '0');
    // The generator yields 32-bit values and 16 divides their range evenly, so each digit is
    // equally likely.
    for (char& c : text) c = kDigits[random_() % 16];
    return text;
}

}  // namespace nimbrel::devsim
