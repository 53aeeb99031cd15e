#pragma once
// Writes one JSON line per received datagram, command frame and login decision, so tests can see
// what the tool sent.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/ReceivedDatagram.h"
#include "platform/ThreadAnnotations.h"
#include "protocol/CommandMessages.h"
#include "protocol/FrameHeader.h"

namespace nimbrel::devsim {

class RequestRecorder {
  public:
    /// Creates or truncates the file; throws std::runtime_error when it cannot be opened.
    explicit RequestRecorder(const std::filesystem::path& path);

    /// Appends the line and flushes it, so a reader never sees half a line for long.
    void record(const ReceivedDatagram& datagram);

    /// A command frame received by `device`. `readable` false: the frame could not be deciphered,
    /// so only its clear fields (sequence, kind) mean anything. `user` is given for hellos.
    void recordCommand(std::string_view device, const FrameHeader& header, bool readable,
                       const std::optional<std::string>& user);
    /// The triples of a set-values command, as received.
    void recordSet(std::string_view device, const std::vector<SetInfoPair>& triples);
    void recordLogin(std::string_view device, bool accepted, std::string_view user);
    /// A locate command: the signal asked for, on or off.
    void recordLocate(std::string_view device, bool on);
    /// A whole firmware file that `device` received: its size and MD5 (hexadecimal).
    void recordFirmware(std::string_view device, std::uint32_t size, std::string_view md5);
    /// A web request `device` answered; `body` is kept as hexadecimal text.
    void recordWeb(std::string_view device, std::string_view method, std::string_view target, int status,
                   const std::map<std::string, std::string>& headers, std::string_view body);

  private:
    void write(const std::string& line);

    Mutex mutex_;  // the web side writes from its own threads
    std::ofstream out_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel::devsim
