#include "engine/module/Kestrel.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include "engine/module/XmodemTransfer.h"
#include "platform/FileReplace.h"

namespace nimbrel {
namespace {

constexpr std::uint8_t kResetCode[] = {0xdc, 0x01};
constexpr std::uint8_t kConnectCode[] = {0xde, 0xde};
constexpr std::uint8_t kReadTag[] = {0xda, 0x0d};
constexpr std::uint8_t kWriteTag[] = {0xda, 0x0e};
constexpr std::uint8_t kWriteTagAnswer = 0xac;
constexpr char kStartMarker[] = "#ZRN#";

}  // namespace

// Missing bytes count as zero and match nothing. One match is enough, so 00 ab c1 passes on its
// second byte alone.
bool isResetAcknowledgement(std::span<const std::uint8_t> answer) {
    std::uint8_t bytes[4] = {};
    for (std::size_t i = 0; i < answer.size() && i < 4; ++i) bytes[i] = answer[i];
    return bytes[0] == 0xab || bytes[1] == 0xc1 || bytes[1] == 0xab || bytes[2] == 0xc1;
}

Kestrel::Kestrel(std::string portPath, KestrelOptions options)
    : path_(std::move(portPath)), options_(options) {}

Kestrel::~Kestrel() = default;

void Kestrel::requestStop() {
    // The flag is set before the signal, so the thread that wakes already sees it and reports
    // "stopped". Nothing here clears the flag again: a later transfer on the same object would be
    // stopped as well.
    stopRequested_ = true;
    stop_.signal();
}

// Always returns -1. The int functions return that directly, while the bool steps write "fail(...)
// == 0", which is always false, to record the error and report failure in one statement.
int Kestrel::fail(int number, std::string text) {
    error_ = {number, std::move(text)};
    if (stopRequested_) detail_ = "stopped";
    port_.close();
    return -1;
}

bool Kestrel::writeBytes(std::span<const std::uint8_t> bytes) {
    if (port_.writeAll(bytes, stop_)) return true;
    detail_ = port_.error();
    return false;
}

// A timeout, a stop and a port failure all end the read with whatever has arrived so far, possibly
// nothing. Callers judge the bytes; only a port failure leaves a text in detail_.
std::vector<std::uint8_t> Kestrel::readUpTo(std::size_t max, int firstTimeoutMs) {
    std::vector<std::uint8_t> bytes;
    int wait = firstTimeoutMs;
    while (bytes.size() < max) {
        const auto ready = port_.waitReadable(wait, stop_);
        if (ready != SerialPort::Wait::Ready) {
            if (ready == SerialPort::Wait::Failed) detail_ = port_.error();
            break;
        }
        std::uint8_t buffer[128];
        const long got = port_.readAvailable(buffer, std::min(sizeof buffer, max - bytes.size()));
        if (got < 0) {
            detail_ = port_.error();
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Once something has arrived, only the short gap is waited for. With the defaults, a
        // two-byte answer to a request for four returns about 50 ms after its last byte, not after
        // five seconds.
        wait = options_.quietGapMs;
    }
    return bytes;
}

// Sleeps by polling the stop descriptor, so a stop cuts the pause short. The end time is fixed at
// the start, and a signal only makes the loop wait for what is left.
bool Kestrel::pause(int ms) {
    pollfd fd{stop_.fd(), POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready == 0) return !stopRequested_;
        if (ready < 0 && errno == EINTR) continue;  // a signal, not the end of the pause
        return false;
    }
}

// Drops bytes left over in both directions before the line is set up, so that old input is not
// taken for the module's answer.
bool Kestrel::openPort() {
    if (!port_.open(path_)) {
        detail_ = port_.error();
        return fail(226, "Unable to open serial port!!") == 0;
    }
    if (!port_.flush(true, true)) {
        detail_ = port_.error();
        return fail(227, "Port flush error!!") == 0;
    }
    if (!port_.configure(options_.line)) {
        detail_ = port_.error();
        return fail(228, "Unable to setup COM port setting") == 0;
    }
    return true;
}

bool Kestrel::resetModule() {
    if (!writeBytes(kResetCode)) return fail(235, "Send reset kestrel error!") == 0;
    if (!pause(options_.resetPauseMs)) return fail(236, "Receive reset kestrel error!") == 0;
    const auto answer = readUpTo(4, options_.longTimeoutMs);
    if (answer.empty()) return fail(236, "Receive reset kestrel error!") == 0;
    if (!isResetAcknowledgement(answer)) return fail(237, "Parse receive data from kestrel fail!") == 0;
    // Clears whatever followed the four bytes read. A late byte would otherwise break the silence
    // that connectModule() expects next.
    if (!port_.flush(true, true)) {
        detail_ = port_.error();
        return fail(227, "Port flush error!!") == 0;
    }
    return true;
}

bool Kestrel::connectModule() {
    if (!writeBytes(kConnectCode)) return fail(224, "Write connect command to KESTREL fail!") == 0;
    const auto answer = readUpTo(4, options_.connectSilenceMs);
    // Here silence means success and any byte means failure. A stopped wait also returns nothing,
    // so the flag must be checked too, or a stop would pass for a connection.
    if (!answer.empty() || stopRequested_) return fail(225, "Read connect command to KESTREL fail!") == 0;
    return true;
}

bool Kestrel::preparePort() {
    detail_.clear();
    // The order matters, and the first failing step ends the chain with its error already recorded
    // and the port closed.
    return openPort() && resetModule() && connectModule();
}

bool Kestrel::runTransfer(xmodem::XmodemSession& session, bool toModule, std::size_t total) {
    const auto report = [&](bool finished) {
        if (progress_) progress_({toModule, session.bytes(), session.blocks(), total, finished});
    };
    if (!runXmodem(
            port_, session, stop_, detail_, [&] { report(false); }, options_.transferDeadline)) {
        if (stopRequested_) detail_ = "stopped";
        return false;
    }
    report(true);
    return true;
}

int Kestrel::fetchConfiguration(std::vector<std::uint8_t>& configuration) {
    // Cleared first, so after any failure the caller holds an empty configuration rather than an
    // old one.
    configuration.clear();
    if (!preparePort()) return -1;
    if (!writeBytes(kReadTag)) return fail(233, "Send data tag fail!");
    // Any answer to the read tag will do; its content is not checked. Up to 128 bytes are taken
    // off the line so that they do not run into the XMODEM data.
    if (readUpTo(128, options_.longTimeoutMs).empty()) return fail(234, "Read data tag fail!");
    xmodem::XmodemReceiver receiver(options_.receiver);
    receiver.start();
    if (!runTransfer(receiver, false, 0)) return fail(251, "Read data from KESTREL by xmodem fail!");
    port_.close();
    auto unpacked = unpackConfiguration(receiver.data());
    // The port is already closed at this point, so the unpacking error is stored directly instead
    // of through fail().
    if (unpacked.error) {
        error_ = *unpacked.error;
        return -1;
    }
    configuration = std::move(unpacked.configuration);
    return 0;
}

int Kestrel::storeConfiguration(std::span<const std::uint8_t> configuration) {
    detail_.clear();
    // Compressed and checked before the module is woken: a refused file never touches the port.
    auto packed = packConfiguration(configuration);
    if (packed.error) {
        error_ = *packed.error;
        return -1;
    }
    if (!preparePort()) return -1;
    if (!writeBytes(kWriteTag)) return fail(233, "Send data tag error!");
    const auto answer = readUpTo(1, options_.longTimeoutMs);
    if (answer.size() != 1 || answer[0] != kWriteTagAnswer) return fail(234, "Read data tag error!");
    // The bound leaves out the terminating zero, so exactly five characters go out, one by one.
    // Pauses follow the first four, 200 ms in all by default, and the transfer starts right after
    // the fifth.
    for (std::size_t i = 0; i + 1 < sizeof kStartMarker; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(kStartMarker[i]);
        if (!writeBytes(std::span(&byte, 1))) return fail(260, "Write into KESTREL fail!");
        if (i < 4 && !pause(options_.markerPauseMs)) return fail(260, "Write into KESTREL fail!");
    }
    // The size is taken before the container is moved into the sender, since the progress reports
    // need it afterwards.
    const std::size_t total = packed.container.size();
    xmodem::XmodemSender sender(std::move(packed.container), options_.sender);
    if (!runTransfer(sender, true, total)) return fail(260, "Write into KESTREL fail!");
    port_.close();
    return 0;
}

int Kestrel::readFromModule(const std::filesystem::path& localPath) {
    std::vector<std::uint8_t> configuration;
    // The local file is touched only after the configuration was received and unpacked, so a
    // failed transfer leaves an existing file as it was.
    if (fetchConfiguration(configuration) != 0) return -1;
    const std::string_view bytes(reinterpret_cast<const char*>(configuration.data()), configuration.size());
    if (!replaceFileWhole(localPath, bytes)) {
        error_ = {255, "Write file fail!"};
        return -1;
    }
    return 0;
}

int Kestrel::writeToModule(const std::filesystem::path& localPath) {
    detail_.clear();
    std::ifstream file(localPath, std::ios::binary);
    if (!file) {
        error_ = {252, "Open receive file fail!"};
        return -1;
    }
    // One byte past the limit is enough to know the file is too long.
    std::vector<std::uint8_t> configuration(kConfigurationLimit + 1);
    file.read(reinterpret_cast<char*>(configuration.data()),
              static_cast<std::streamsize>(configuration.size()));
    // Reading a shorter file reaches its end and sets the fail bit, which is normal here. Only
    // bad() means a real read error, and gcount() gives the true size.
    if (file.bad()) {
        error_ = {254, "Read file fail!"};
        return -1;
    }
    configuration.resize(static_cast<std::size_t>(file.gcount()));
    if (configuration.size() > kConfigurationLimit) {
        error_ = kConfigurationSizeError;
        return -1;
    }
    if (configuration.empty()) {
        error_ = {252, "Incorrect file size !"};
        return -1;
    }
    return storeConfiguration(configuration);
}

}  // namespace nimbrel
