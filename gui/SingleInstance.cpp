#include "gui/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace nimbrel::gui {

SingleInstance::SingleInstance(std::filesystem::path lockFile) : path_(std::move(lockFile)) {}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool SingleInstance::acquire() {
    if (fd_ >= 0) return true;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

std::filesystem::path SingleInstance::defaultLockFile(const std::filesystem::path& fallbackFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder =
        runtime && *runtime ? std::filesystem::path(runtime) : fallbackFolder;
    return folder / "ZrnSearchUtility.lock";
}

}  // namespace nimbrel::gui
