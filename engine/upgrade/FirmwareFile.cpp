/*
 * Vets a firmware file through a single open descriptor and later hashes it by opening the path
 * again. Nothing stays open in between, so the hash describes the file as it is when `md5Hex`
 * runs, not as `check` saw it.
 */
#include "engine/upgrade/FirmwareFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/Messages.h"
#include "platform/UniqueFd.h"
#include "protocol/Md5Stream.h"

namespace nimbrel {

std::optional<FirmwareFile> FirmwareFile::check(const std::filesystem::path& path, std::string& problem) {
    if (path.empty()) {
        problem = messageText(msg::kFileDoesNotExist);
        return std::nullopt;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Saved at once, as building the message may change `errno`.
        const int error = errno;
        problem = error == ENOENT ? path.string() + ": " + std::string(messageText(msg::kFileDoesNotExist))
                                  : path.string() + ": cannot be read: " + std::strerror(error);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = path.string() + ": not a regular file";
        return std::nullopt;
    }
    // A read proves the file is readable, not only openable.
    char probe = 0;
    // An empty file gives 0 here, not an error, so it passes with size 0.
    if (::pread(fd.get(), &probe, 1, 0) < 0) {
        problem = path.string() + ": cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    // 2147483647 bytes pass and 2147483648 are refused, so the cast to 32 bits below loses
    // nothing.
    if (static_cast<std::uint64_t>(status.st_size) >= kSizeLimit) {
        problem = path.string() + ": " + std::to_string(status.st_size) +
                  " bytes; firmware files must be smaller than 2 GiB (2147483648 bytes)";
        return std::nullopt;
    }
    // Made absolute so that a later change of the working directory does not lead to another file.
    return FirmwareFile{std::filesystem::absolute(path), static_cast<std::uint32_t>(status.st_size)};
}

std::optional<std::string> FirmwareFile::md5Hex() const {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    Md5Stream stream;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        // An interrupted read has moved nothing and is repeated; any other error gives up the
        // whole hash.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        stream.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    return toHex(stream.finish());
}

}  // namespace nimbrel
