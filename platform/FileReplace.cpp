#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/UniqueFd.h"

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

FileStamp stampOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

bool readFileWhole(const std::filesystem::path& path, std::string& out, std::string* error,
                   FileStamp* stamp) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (error != nullptr) *error = std::generic_category().message(errno);
        return false;
    }
    if (stamp != nullptr) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            if (error != nullptr) *error = std::generic_category().message(errno);
            return false;
        }
        *stamp = stampOf(st);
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
        out.append(chunk, static_cast<std::size_t>(got));
    }
}

namespace {

bool copyAll(int from, int to) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, std::string_view(chunk, static_cast<std::size_t>(got)))) return false;
    }
}

/// Writes the new file through `fill` into a temporary beside `target` and renames it over.
template <typename Fill>
bool replaceWith(const std::filesystem::path& target, std::filesystem::perms mode, Fill fill) {
    std::filesystem::path temporary;
    UniqueFd fd(createTemporary(target, static_cast<mode_t>(mode & std::filesystem::perms::mask), temporary));
    if (!fd) return false;
    bool ok = fill(fd.get()) && ::fsync(fd.get()) == 0;
    // The close result counts here: a write error may only show at close.
    ok = (::close(fd.release()) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The new file is in place; syncing the folder only makes the rename durable sooner.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        ::fsync(dir.get());
    return true;
}

}  // namespace

bool replaceFileWhole(const std::filesystem::path& target, std::string_view bytes,
                      std::filesystem::perms mode) {
    return replaceWith(target, mode, [bytes](int fd) { return writeAll(fd, bytes); });
}

bool replaceFileFrom(const std::filesystem::path& target, const std::filesystem::path& source,
                     std::filesystem::perms mode) {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    return replaceWith(target, mode, [&in](int fd) { return copyAll(in.get(), fd); });
}

bool appendToFile(const std::filesystem::path& path, std::string_view bytes, FileStamp* stamp) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // One write: another program appending at the same time cannot split the line.
    const ssize_t put = ::write(fd.get(), bytes.data(), bytes.size());
    if (put < 0 || static_cast<std::size_t>(put) != bytes.size() || ::fdatasync(fd.get()) != 0) return false;
    if (stamp != nullptr) {
        if (::fstat(fd.get(), &st) != 0) return false;
        *stamp = stampOf(st);
    }
    return true;
}

}  // namespace nimbrel
