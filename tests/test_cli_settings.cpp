// sonivel-cli and the settings file it reads, as a child process: a path that names no
// settings file (a folder, a FIFO, a device, a binary file) and a sample rate the program does
// not offer end with status 2 and one line naming the file (and the key); an absent or empty
// file is the defaults.

#include "cli_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace sonivel {
namespace {

using testing::CliProcess;
using testing::TempFolder;
using testing::WriteBytes;

struct Case {
    const char* what;
    std::string path;     // the --settings FILE
    std::string contents; // written to the path when it is in the test's folder
    int status;
    std::string says; // a piece of the one line on stderr (empty: nothing is said)
};

class CliSettings : public ::testing::Test {
protected:
    TempFolder folder;
};

TEST_F(CliSettings, PathsAndRatesThatAreNoSettingsEndWithAUsageError) {
    const std::string fifo = folder / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string binary("\x7f"
                             "ELF\x02\x01\x01\x00\x00\x00[Form]",
                             16);
    const Case cases[] = {
        {"a folder", folder.path(), "", 2, "a folder, not a settings file"},
        {"a FIFO (never opened, so never waited on)", fifo, "", 2, "not a regular file"},
        {"/dev/zero", "/dev/zero", "", 2, "not a regular file"},
        {"a binary file", folder / "program.ini", binary, 2, "a binary file"},
        {"a rate of 1 Hz", folder / "one.ini", "[Form]\r\nSampleRate=1\r\n", 2,
         "[Form] SampleRate=1 is not a rate sonivel-cli offers"},
        {"a negative rate", folder / "minus.ini", "[Form]\r\nSampleRate=-48000\r\n", 2,
         "[Form] SampleRate=-48000 is not a rate"},
        {"a rate above 192000", folder / "high.ini", "[Form]\r\nSampleRate=384000\r\n", 2,
         "SampleRate=384000"},
        {"an absent file: the defaults", folder / "absent.ini", "", 0, ""},
        {"an empty file: the defaults", folder / "empty.ini", "", 0, ""},
        {"an offered rate", folder / "fine.ini", "[Form]\r\nSampleRate=96000\r\n", 0, ""},
        {"a rate that is no number reads as the default", folder / "word.ini",
         "[Form]\r\nSampleRate=fast\r\n", 0, ""},
    };
    WriteBytes(folder / "empty.ini", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.contents.empty()) {
            WriteBytes(c.path, c.contents);
        }
        CliProcess cli({"meter", "--seconds", "0.3", "--audio", "loopback", "--settings", c.path});
        EXPECT_EQ(cli.Wait(), c.status) << cli.Err();
        if (c.says.empty()) {
            continue;
        }
        const std::string err = cli.Err();
        EXPECT_EQ(err.rfind("sonivel-cli: " + c.path + ": ", 0), 0U) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        EXPECT_EQ(cli.Out(), "");
    }
}

TEST_F(CliSettings, ToneBlamesTheFilesRateNotTheFrequency) {
    const std::string path = folder / "one.ini";
    WriteBytes(path, "[Form]\r\nSampleRate=1\r\n");
    CliProcess cli({"tone", "--seconds", "0.2", "--audio", "loopback", "--settings", path});
    EXPECT_EQ(cli.Wait(), 2);
    EXPECT_NE(cli.Err().find(path + ": [Form] SampleRate=1"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Err().find("--freq"), std::string::npos) << cli.Err();
}

} // namespace
} // namespace sonivel
