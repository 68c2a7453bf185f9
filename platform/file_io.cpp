/*
 * Closes owned descriptors and pushes whole buffers through write, leaving the reason for a
 * failure in errno.
 */
#include "platform/file_io.hpp"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace sonivel {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FileDescriptor::Close() {
    // Cleared before closing, so the destructor cannot close the same number again, even if close
    // fails.
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        // After a partial write, only the unwritten tail is tried again.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

} // namespace sonivel
