/*
 * Supplies one system clock object, built on the first `system` call and shared by later callers.
 */
#include "service/auth/WallClock.h"

namespace nimbrel::service {

namespace {
class SystemWallClock final : public WallClock {
  public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

WallClock& WallClock::system() {
    static SystemWallClock clock;
    return clock;
}

}  // namespace nimbrel::service
