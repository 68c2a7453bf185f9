// Output paths as users give them: each kind of path gets the bytes the way it must, and
// nothing is replaced that is not a regular file.

#include "platform/output_file.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonivel {
namespace {

namespace fs = std::filesystem;

struct stat Lstat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A regular or absent path is written whole; an existing file keeps its permission bits.
TEST(OutputFile, RegularAndAbsentPathsAreWrittenWhole) {
    testing::TempFolder folder;
    EXPECT_EQ(WriteOutputFile(folder / "new.csv", "a\r\n"), 0);
    EXPECT_EQ(testing::ReadBytes(folder / "new.csv"), "a\r\n");
    ::chmod((folder / "new.csv").c_str(), 0640);
    const ino_t before = Lstat(folder / "new.csv").st_ino;
    EXPECT_EQ(WriteOutputFile(folder / "new.csv", "bb\r\n"), 0);
    EXPECT_EQ(testing::ReadBytes(folder / "new.csv"), "bb\r\n");
    const struct stat after = Lstat(folder / "new.csv");
    EXPECT_NE(after.st_ino, before); // replaced by a rename, not written in place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // A folder that does not exist: the reason, and nothing left behind.
    EXPECT_EQ(WriteOutputFile(folder / "missing/r.csv", "x"), ENOENT);
    EXPECT_EQ(WriteOutputFile(folder.path(), "x"), EISDIR);
    EXPECT_EQ(folder.List(), (std::set<std::string>{"new.csv"}));
}

// A link stays a link and its target gets the bytes, also a target that does not exist yet;
// a chain of links that does not end is refused.
TEST(OutputFile, LinksAreWrittenThrough) {
    testing::TempFolder folder;
    testing::WriteBytes(folder / "target.csv", "old");
    fs::create_symlink("target.csv", folder / "link.csv");
    fs::create_symlink("link.csv", folder / "link2.csv");
    EXPECT_EQ(WriteOutputFile(folder / "link2.csv", "new"), 0);
    EXPECT_TRUE(S_ISLNK(Lstat(folder / "link.csv").st_mode));
    EXPECT_TRUE(S_ISLNK(Lstat(folder / "link2.csv").st_mode));
    EXPECT_EQ(testing::ReadBytes(folder / "target.csv"), "new");

    fs::create_symlink("made.csv", folder / "dangling.csv");
    EXPECT_EQ(WriteOutputFile(folder / "dangling.csv", "made"), 0);
    EXPECT_TRUE(S_ISLNK(Lstat(folder / "dangling.csv").st_mode));
    EXPECT_EQ(testing::ReadBytes(folder / "made.csv"), "made");

    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    EXPECT_EQ(WriteOutputFile(folder / "loop-a", "x"), ELOOP);
    EXPECT_EQ(folder.List(),
              (std::set<std::string>{"target.csv", "link.csv", "link2.csv", "dangling.csv",
                                     "made.csv", "loop-a", "loop-b"}));
}

// A FIFO and a device are written directly and stay what they are.
TEST(OutputFile, FifosAndDevicesAreWrittenDirectly) {
    testing::TempFolder folder;
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buffer[64];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    EXPECT_EQ(WriteOutputFile(fifo, "through the pipe"), 0);
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    EXPECT_EQ(folder.List(), (std::set<std::string>{"pipe"}));

    const struct stat null = Lstat("/dev/null");
    EXPECT_EQ(WriteOutputFile("/dev/null", "gone"), 0);
    const struct stat still = Lstat("/dev/null");
    EXPECT_TRUE(S_ISCHR(still.st_mode));
    EXPECT_EQ(still.st_ino, null.st_ino);
    EXPECT_EQ(still.st_rdev, null.st_rdev);
}

// "-", /dev/stdout and /dev/fd/1 are this process's standard output, written directly (here
// a pipe put in its place).
TEST(OutputFile, StandardOutputIsWrittenDirectly) {
    for (const char* path : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(path);
        std::fflush(stdout);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const int saved = ::dup(1);
        ::dup2(ends[1], 1);
        const int error = WriteOutputFile(path, "to stdout\n");
        ::dup2(saved, 1);
        ::close(saved);
        ::close(ends[1]);
        char buffer[64] = {};
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        ::close(ends[0]);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "to stdout\n");
    }
    EXPECT_TRUE(S_ISLNK(Lstat("/dev/stdout").st_mode));
}

} // namespace
} // namespace sonivel
