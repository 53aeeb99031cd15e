/*
 * Reads and writes files in one piece with POSIX calls. A replacement goes through
 * createTemporary(), writeAll(), fsync, close and rename in that order, so the target's name moves
 * to the new content only after each earlier step has succeeded. If a step fails once the
 * temporary exists, it is unlinked and the target is left as it was.
 */
#include "platform/FileReplace.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace nimbrel {

namespace {

// write() may take only part of the data, so the rest is offered again until nothing is left.
// Empty data succeeds without a call.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

int createTemporary(const std::filesystem::path& target, mode_t mode, std::filesystem::path& created) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto name = target;
        // For target a.ini, process 120 and counter 3 the name is a.ini.tmp-120-3. It stays in the
        // target's folder because rename cannot cross file systems.
        name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        // Only a name already taken is worth another try with the next counter value; other errors
        // would repeat.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

bool readFileWhole(const std::filesystem::path& path, std::string& out, std::string* error) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (error != nullptr) *error = std::generic_category().message(errno);
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (error != nullptr) *error = std::generic_category().message(errno);
            return false;
        }
        if (got == 0) return true;
        // Added behind what the caller already has in `out`; chunks read before a later failure
        // stay there.
        out.append(chunk, static_cast<std::size_t>(got));
    }
}

bool replaceFileWhole(const std::filesystem::path& target, std::string_view bytes, std::filesystem::perms mode) {
    std::filesystem::path temporary;
    UniqueFd fd(createTemporary(target, static_cast<mode_t>(mode & std::filesystem::perms::mask), temporary));
    if (!fd) return false;
    bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    // The close result counts here: a write error may only show at close.
    ok = (::close(fd.release()) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The new file is in place; syncing the folder only makes the rename durable sooner.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return true;
}

}  // namespace nimbrel
