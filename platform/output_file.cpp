#include "platform/output_file.hpp"

#include "platform/file_io.hpp"
#include "platform/replace_file.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivel {

namespace {

// The process's own descriptor a path names (/dev/stdout, /dev/fd/1, /proc/self/fd/1), or -1.
int OwnDescriptor(std::string_view path) {
    if (path == "/dev/stdin") {
        return 0;
    }
    if (path == "/dev/stdout") {
        return 1;
    }
    if (path == "/dev/stderr") {
        return 2;
    }
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.substr(0, folder.size()) == folder) {
            const std::string_view number = path.substr(folder.size());
            int fd = -1;
            const auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), fd);
            if (error == std::errc() && end == number.data() + number.size() && fd >= 0) {
                return fd;
            }
        }
    }
    return -1;
}

// Follows `path`'s chain of links: the file a write goes to, or the process's own descriptor
// (`fd` >= 0) when the chain passes through one. False for a chain that does not end.
bool Resolve(const std::string& path, std::string& target, int& fd) {
    fd = -1;
    return FollowLinks(path, target, [&fd](const std::string& hop) {
        fd = OwnDescriptor(hop);
        return fd >= 0;
    });
}

int WriteDirectly(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes) ? 0 : errno;
}

} // namespace

int WriteOutputFile(const std::string& path, std::string_view bytes) {
    if (path.empty()) {
        return ENOENT;
    }
    if (path == "-") {
        return WriteDirectly(1, bytes);
    }
    std::string target;
    int own = -1;
    if (!Resolve(path, target, own)) {
        return ELOOP;
    }
    if (own >= 0) {
        return WriteDirectly(own, bytes);
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return EISDIR;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device, FIFO or socket: written as it is, never replaced.
            FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (file.Get() < 0) {
                return errno;
            }
            const int error = WriteDirectly(file.Get(), bytes);
            return error != 0 ? error : (file.Close() ? 0 : errno);
        }
        // A file the user may not write stays as it is (renaming over it would succeed in a
        // writable folder).
        if (::access(target.c_str(), W_OK) != 0) {
            return errno;
        }
        return ReplaceWhole(target, bytes, static_cast<int>(info.st_mode & 07777));
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ReplaceWhole(target, bytes);
}

} // namespace sonivel
