/*
 * Keeps an exclusive flock on a file for as long as the object lives. The descriptor in fd_ stands
 * for the lock: acquire() stores it on success, and a further call then returns true at once.
 */
#include "gui/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace nimbrel::gui {

SingleInstance::SingleInstance(std::filesystem::path lockFile) : path_(std::move(lockFile)) {}

SingleInstance::~SingleInstance() = default;  // closing the lock file releases the lock

bool SingleInstance::acquire() {
    if (fd_) return true;
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // LOCK_NB makes a held lock fail at once instead of blocking the start of the program.
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    fd_ = std::move(fd);
    return true;
}

std::filesystem::path SingleInstance::defaultLockFile(const std::filesystem::path& fallbackFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder =
        runtime && *runtime ? std::filesystem::path(runtime) : fallbackFolder;
    return folder / "ZrnSearchUtility.lock";
}

}  // namespace nimbrel::gui
