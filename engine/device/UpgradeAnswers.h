#pragma once
// What a device's command connection reports to the upgrade running on the device: the answers
// to the upgrade commands and the loss of the connection. The upgrade layer implements it; the
// device layer sees only this.

#include <cstdint>

namespace nimbrel {

class UpgradeAnswers {
  public:
    virtual ~UpgradeAnswers() = default;

    virtual void startAnswered(bool accepted, std::uint16_t port) = 0;
    /// True when the size completes the image and the device goes on to its commit.
    virtual bool sizeAnswered(std::uint32_t size) = 0;
    virtual void commitAnswered(std::uint16_t code) = 0;
    virtual void progressAnswered(std::uint16_t progress) = 0;
    /// The command connection could not be made: an attempt under way has lost it.
    virtual void commandConnectionFailed() = 0;
};

}  // namespace nimbrel
