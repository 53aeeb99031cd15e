#include "service/auth/Sodium.h"

#include <sodium.h>

#include <stdexcept>

namespace nimbrel::service {

void ensureSodium() {
    // A function-local static is initialised once even when threads race to it; a failure throws
    // and leaves it uninitialised, so the next call tries again.
    static const bool ready = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
        return true;
    }();
    (void)ready;
}

}  // namespace nimbrel::service
