#pragma once
// Writes one JSON line per received datagram, so tests can see what the tool sent.

#include <filesystem>
#include <fstream>

#include "devsim/ReceivedDatagram.h"

namespace nimbrel::devsim {

class RequestRecorder {
  public:
    /// Creates or truncates the file; throws std::runtime_error when it cannot be opened.
    explicit RequestRecorder(const std::filesystem::path& path);

    /// Appends the line and flushes it, so a reader never sees half a line for long.
    void record(const ReceivedDatagram& datagram);

  private:
    std::ofstream out_;
};

}  // namespace nimbrel::devsim
