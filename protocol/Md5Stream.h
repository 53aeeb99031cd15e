#pragma once
// MD5 over data that arrives in pieces: a firmware file read in chunks, or received over a socket.

#include <cstdint>
#include <memory>
#include <span>

#include "protocol/Md5.h"

namespace nimbrel {

class Md5Stream {
  public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(Md5Stream&&) noexcept;
    Md5Stream& operator=(Md5Stream&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    /// The digest of everything given so far; the stream starts over afterwards.
    Md5Digest finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nimbrel
