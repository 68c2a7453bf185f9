#include "platform/output_file.hpp"

#include "platform/file_io.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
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
    target = path;
    fd = -1;
    for (int hops = 0; hops < 40; ++hops) {
        fd = OwnDescriptor(target);
        if (fd >= 0) {
            return true;
        }
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t size = ::readlink(target.c_str(), link.data(), link.size());
        if (size <= 0 || static_cast<std::size_t>(size) >= link.size()) {
            return false;
        }
        link.resize(static_cast<std::size_t>(size));
        if (link.front() != '/') {
            const std::size_t slash = target.rfind('/');
            if (slash != std::string::npos) {
                link.insert(0, target, 0, slash + 1);
            }
        }
        target = std::move(link);
    }
    return false;
}

int WriteDirectly(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes) ? 0 : errno;
}

int ReplaceWhole(const std::string& target, std::string_view bytes, const struct stat* existing) {
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        return EISDIR;
    }
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = (folder == "/" ? "" : folder) + "/." + base + ".tmp-" +
                    std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) {
            return errno;
        }
    }
    if (fd < 0) {
        return EEXIST;
    }
    FileDescriptor file(fd);
    int error = 0;
    if (!WriteAll(fd, bytes)) {
        error = errno;
    } else if (existing != nullptr && ::fchmod(fd, existing->st_mode & 07777) != 0) {
        error = errno;
    } else if (::fsync(fd) != 0) {
        error = errno;
    } else if (!file.Close()) {
        error = errno;
    } else if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
    }
    return error;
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
        return ReplaceWhole(target, bytes, &info);
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ReplaceWhole(target, bytes, nullptr);
}

} // namespace sonivel
