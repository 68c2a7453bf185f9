#pragma once
// Writing a result to the path a user gave, for every output file of sonivel-cli and the
// results window's exports:
//  - "-" is standard output, written directly;
//  - /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N (also at the end of a chain of
//    links) are the process's own file descriptor N, written directly;
//  - a symbolic link is followed to its target (the end of its chain of links, which need
//    not exist yet): the link stays a link and its target gets the bytes;
//  - a device, FIFO or socket is opened and written directly, never replaced or created;
//  - a regular file, or no file, is written whole: a temporary file beside it, flushed to
//    the disk, then renamed over it (an existing file keeps its permission bits). A failed
//    write leaves the old file, or none, and no temporary file.

#include <string>
#include <string_view>

namespace sonivel {

// Writes `bytes` as above. 0 on success, else the errno value saying why (ELOOP for a chain
// of links that does not end).
int WriteOutputFile(const std::string& path, std::string_view bytes);

} // namespace sonivel
