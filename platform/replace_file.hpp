#pragma once
// Writing a file whole, for the settings writer and every output file: a temporary file
// beside the target, flushed to the disk, then renamed over it. A reader sees the old file
// or the new one, never a part; a failed write leaves the old file, or none, and no
// temporary file.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace sonivel {

// Follows `path`'s chain of symbolic links: `target` is the file a write goes to, the end
// of the chain, whether or not that file exists yet. `stop`, when given, is asked of every
// path on the way (the first included) and ends the walk there when it says true. False for
// a chain of links that does not end (a loop).
template <typename Stop>
bool FollowLinks(const std::string& path, std::string& target, Stop stop);
bool FollowLinks(const std::string& path, std::string& target);

// Replaces the regular file (or no file) at `target` by `bytes` as above. An existing file's
// permission bits `keepMode` (when not negative) are kept. The temporary file is
// ".NAME.tmpPID-NUMBER" in the target's folder and is locked while it is written; those a
// killed writer left behind are removed first. 0 on success, else the errno value.
int ReplaceWhole(const std::string& target, std::string_view bytes, int keepMode = -1);

// The next link in a chain: the link at `target` read and made absolute against its folder.
// 0: not a link (or no file); 1: `target` now names the link's destination; -1: unreadable.
int NextLink(std::string& target);

template <typename Stop>
bool FollowLinks(const std::string& path, std::string& target, Stop stop) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (stop(static_cast<const std::string&>(target))) {
            return true;
        }
        const int next = NextLink(target);
        if (next <= 0) {
            return next == 0;
        }
    }
    return false;
}

} // namespace sonivel
