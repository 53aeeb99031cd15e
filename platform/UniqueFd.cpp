#include "platform/UniqueFd.h"

#include <unistd.h>

namespace nimbrel {

void UniqueFd::reset(int fd) {
    const int old = std::exchange(fd_, fd);
    // Linux releases the descriptor even when close reports an error; retrying could close a
    // descriptor another thread has just been given.
    if (old >= 0) ::close(old);
}

}  // namespace nimbrel
