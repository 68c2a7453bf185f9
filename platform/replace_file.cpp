#include "platform/replace_file.hpp"

#include "platform/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivel {

namespace {

// The temporary files of a file are ".NAME.tmpPID-NUMBER" beside it, NAME being the file's
// name cut to 64 bytes (short enough for any file-name limit).
std::string TemporaryPrefix(const std::string& base) {
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for a short literal
    // put in front of a std::string temporary (literal + string&&).
    std::string prefix(".");
    return prefix.append(base, 0, 64).append(".tmp");
}

std::string TemporaryName(const std::string& base) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return TemporaryPrefix(base) + std::to_string(::getpid()) + "-" +
           std::to_string(seed ^ (counter.fetch_add(1) * 2654435761U));
}

bool IsTemporaryOf(std::string_view name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string_view tail = name.substr(prefix.size());
    const std::size_t dash = tail.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string_view::npos && digits(tail.substr(0, dash)) &&
           digits(tail.substr(dash + 1));
}

// A writer holds an exclusive lock on its temporary file from its creation until after the
// rename, so one that can be locked belongs to no running writer: a writer that was killed
// left it behind. Those of this file in its folder are removed; anything else (other names,
// links, folders, files still being written) is left alone.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base) {
    const std::string prefix = TemporaryPrefix(base);
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTemporaryOf(entry->d_name, prefix)) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
        std::string path = folder;
        path.append("/").append(name);
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        if (file.Get() < 0 || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            continue;
        }
        // Still the file that was locked (not renamed away by its writer meanwhile).
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            ::unlink(path.c_str());
        }
    }
}

} // namespace

int NextLink(std::string& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return 0;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t size = ::readlink(target.c_str(), link.data(), link.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= link.size()) {
        return -1;
    }
    link.resize(static_cast<std::size_t>(size));
    if (link.front() != '/') {
        const std::size_t slash = target.rfind('/');
        if (slash != std::string::npos) {
            link.insert(0, target, 0, slash + 1);
        }
    }
    target = std::move(link);
    return 1;
}

bool FollowLinks(const std::string& path, std::string& target) {
    return FollowLinks(path, target, [](const std::string&) { return false; });
}

int ReplaceWhole(const std::string& target, std::string_view bytes, int keepMode) {
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        return EISDIR;
    }
    RemoveStaleTemporaries(folder, base);

    std::string temporary;
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + "/" + TemporaryName(base);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            error = errno;
            if (error != EEXIST) {
                break;
            }
            continue;
        }
        // Locked at once; a file another writer's clean-up took first (it holds the lock,
        // or has already removed the name) is given up for a fresh name. Where the file
        // system offers no locks the write goes on unlocked (clean-ups then skip the file).
        struct stat created {};
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (taken || ::fstat(fd, &created) != 0 || created.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        return error;
    }
    FileDescriptor file(fd);
    error = 0;
    if (!WriteAll(fd, bytes)) {
        error = errno;
    } else if (keepMode >= 0 && ::fchmod(fd, static_cast<mode_t>(keepMode) & 07777) != 0) {
        error = errno;
    } else if (::fsync(fd) != 0) {
        error = errno;
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The lock goes when the descriptor closes, after the rename. Make the rename itself
    // durable; the new file is complete either way.
    FileDescriptor dir(
        ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) {
        ::fsync(dir.Get());
    }
    return file.Close() ? 0 : errno;
}

} // namespace sonivel
