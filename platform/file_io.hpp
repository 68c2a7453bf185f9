#pragma once
// Small helpers over POSIX file descriptors, shared by the settings writer, the logs and
// sonivel-cli's files.

#include <string_view>

namespace sonivel {

// Owns a file descriptor and closes it when it goes (a negative one is none).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    // Closes now and says whether the close succeeded.
    bool Close();

private:
    int fd_;
};

// Writes every byte, going on after interrupted and partial writes. False on failure, with
// errno saying why (EIO for a write that took nothing).
bool WriteAll(int fd, std::string_view bytes);

} // namespace sonivel
