// The profile-file module: reading rules, value types, writing in place, atomic replacement,
// unwritable paths and hostile files.

#include "settings/ini_file.hpp"

#include "platform/errors.hpp"
#include "temp_folder.hpp"
#include "tests/fuzz/ini_properties.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivel {
namespace {

using sonivel::testing::ReadBytes;
using sonivel::testing::TempFolder;
using sonivel::testing::WriteBytes;
using namespace std::literals;

// ---- Reading ----------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    // A std::string rather than a C string, because some cases hold NUL bytes in the text; their
    // literals carry the s suffix so that the bytes after the NUL are not cut off.
    std::string file;
    const char* section;
    const char* key;
    std::string expected; // "<default>" when the default must come back
};

// Each case writes its text to the same file, opens a new IniFile on it and asks for one value.
// The names passed in are varied too: " A " and "\tkey " must find [A] and key, so the asked names
// are trimmed and compared without regard to ASCII case, just like those in the file.
TEST(IniRead, FollowsTheFormatRules) {
    // The blank also makes the default differ from a trimmed value, so a reader that passed the
    // default through the value rules would return "-10.0" and fail.
    const std::string def = " -10.0"; // leading blank kept when it comes back
    // The value rules apply in order: cut at the first "=", trim blanks and tabs, then remove one
    // matching pair of quotes. Thus "  x  " in quotes keeps its inner blanks, and ""x"" loses one
    // pair and stays "x" with quotes. A lone quote is no pair and is kept.
    const ReadCase cases[] = {
        {"plain", "[Form]\r\nleft=5\r\n", "Form", "left", "5"},
        {"section and key in other case", "[form]\r\nLEFT=5\r\n", "FORM", "Left", "5"},
        {"blanks around the key", "[A]\r\n  key \t= v\r\n", "A", "key", "v"},
        {"blanks around the asked key", "[A]\r\nkey=v\r\n", " A ", "\tkey ", "v"},
        {"blanks around the section name", "[ A\t]\r\nk=v\r\n", "A", "k", "v"},
        {"blanks before the header", "  [A]\r\nk=v\r\n", "A", "k", "v"},
        {"text after the header", "[A] junk\r\nk=v\r\n", "A", "k", "v"},
        {"first occurrence wins", "[A]\r\nk=1\r\nK=2\r\n", "A", "k", "1"},
        {"repeated section read together", "[A]\r\nx=1\r\n[B]\r\nk=0\r\n[A]\r\nk=2\r\n", "A", "k",
         "2"},
        {"first occurrence across blocks", "[A]\r\nk=1\r\n[A]\r\nk=2\r\n", "A", "k", "1"},
        {"value trimmed", "[A]\r\nk= \t a b \t \r\n", "A", "k", "a b"},
        {"text after the first =", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
        {"double quotes", "[A]\r\nk=\"  x  \"\r\n", "A", "k", "  x  "},
        {"single quotes", "[A]\r\nk= 'x' \r\n", "A", "k", "x"},
        {"mismatched quotes kept", "[A]\r\nk=\"x'\r\n", "A", "k", "\"x'"},
        {"one quote kept", "[A]\r\nk=\"\r\n", "A", "k", "\""},
        {"empty quotes", "[A]\r\nk=''\r\n", "A", "k", ""},
        {"one pair only", "[A]\r\nk=\"\"x\"\"\r\n", "A", "k", "\"x\""},
        {"empty value is a value", "[A]\r\nk=\r\n", "A", "k", ""},
        {"tab inside kept", "[A]\r\nk=a\tb\r\n", "A", "k", "a\tb"},
        {"NUL inside kept", "[A]\r\nk=a\0b\r\n"s, "A", "k", "a\0b"s},
        {"missing key", "[A]\r\nx=1\r\n", "A", "k", "<default>"},
        {"missing section", "[B]\r\nk=1\r\n", "A", "k", "<default>"},
        {"key in another section", "[A]\r\n[B]\r\nk=1\r\n", "A", "k", "<default>"},
        {"entry above every section", "k=1\r\n[A]\r\n", "A", "k", "<default>"},
        {"header without ]", "[A\r\nk=1\r\n", "A", "k", "<default>"},
        {"comment-like key", "[A]\r\n;k=1\r\n", "A", "k", "<default>"},
        {"empty file", "", "A", "k", "<default>"},
        {"LF line ends", "[A]\nx=0\nk=v\n", "A", "k", "v"},
        {"no final line end", "[A]\r\nk=v", "A", "k", "v"},
        {"CR at the very end", "[A]\r\nk=v\r", "A", "k", "v"},
        {"UTF-8 names, ASCII letters folded", "[G\xC3\xA9r\xC3\xA4t]\r\nN\xC3\xA4me=x\r\n",
         "g\xC3\xA9R\xC3\xA4T", "n\xC3\xA4ME", "x"},
        {"bytes above 127 compared exactly", "[\xC3\xA9]\r\nk=x\r\n", "\xC3\x89", "k", "<default>"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / "read.ini";
        WriteBytes(path, c.file);
        const IniFile ini(path);
        // A marker is needed because an empty string is a legitimate result: "k=" and "k=''" must
        // give "" and not the default.
        const std::string expected = c.expected == "<default>" ? def : c.expected;
        EXPECT_EQ(ini.ReadString(c.section, c.key, def), expected) << c.name;
    }
}

// A missing file is no error for the three read methods: each hands back its default as given.
TEST(IniRead, MissingFileGivesTheDefaultUnchanged) {
    TempFolder folder;
    const IniFile ini(folder / "none.ini");
    EXPECT_EQ(ini.ReadString("Generator", "OPlevel", " -10.0"), " -10.0");
    EXPECT_EQ(ini.ReadInteger("Form", "SampleRate", 48000), 48000);
    EXPECT_TRUE(ini.ReadBool("Generator", "Save", true));
    EXPECT_EQ(folder.List(), std::set<std::string>{}); // reading creates nothing
}

struct IntegerCase {
    const char* text;
    bool ok;
    // Compared only when ok is true; for a refused text the output must keep its former value.
    std::int32_t value;
};

TEST(IniRead, IntegerForms) {
    // Decimal text must fit the signed range, while hexadecimal text, after 0x or $, is taken as a
    // 32-bit pattern: 2147483648 is refused, but $80000000 gives INT32_MIN and $FFFFFFFF gives -1.
    // Leading zeros do not count towards the width, so the 16 digits of 0x00000000000000FF read as
    // 255, while $100000000 needs 33 bits and is refused. A sign goes before the prefix, not after
    // it.
    const IntegerCase cases[] = {
        {"0", true, 0},
        {"48000", true, 48000},
        {"-1", true, -1},
        {"+7", true, 7},
        {"007", true, 7},
        {"00000000000000000000001", true, 1},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"$ff", true, 255},
        {"$FF", true, 255},
        {"-$10", true, -16},
        {"-0x10", true, -16},
        {"+$10", true, 16},
        {"$7FFFFFFF", true, INT32_MAX},
        {"$80000000", true, INT32_MIN},
        {"$FFFFFFFF", true, -1},
        {"0x00000000000000FF", true, 255},
        {"$100000000", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"0xG", false, 0},
        {"0x-1", false, 0},
        {"$ 1", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"--1", false, 0},
        {"12a", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"yes", false, 0},
        {"true", false, 0},
        {"\xD9\xA1", false, 0}, // a non-ASCII digit
    };
    for (const auto& c : cases) {
        // A value that no row expects. If a failing parse stored anything, the second check below
        // would see it.
        std::int32_t value = 12345;
        EXPECT_EQ(ParseIniInteger(c.text, value), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : 12345) << "'" << c.text << "'";
    }
}

struct TypedCase {
    std::string value;    // the text after "k="
    std::int32_t integer; // ReadInteger with default 77
    int boolean;          // ReadBool with default false and with default true: 0, 1, or -1
                          // for "the default"
};

// Covers the path from file text to typed value. A boolean is read as an integer, with zero false
// and other numbers true, so 2, -1 and 0x10 are all true, and text that is no integer falls back
// to the default.
TEST(IniRead, IntegersAndBooleansFromTheFile) {
    const TypedCase cases[] = {
        {"2", 2, 1}, // "amber"=2 is true
        {"1", 1, 1},     {"0", 0, 0},       {"-1", -1, 1},
        {"$0", 0, 0},    {" 0x10 ", 16, 1}, {"'1'", 1, 1}, // quotes removed first
        {"yes", 77, -1},                                   // not an integer: the default
        {"", 77, -1},    {"1.5", 77, -1},   {"\"\"", 77, -1},
    };
    TempFolder folder;
    const std::string path = folder / "typed.ini";
    for (const auto& c : cases) {
        // The text goes in straight after "k=", so the reader trims it and removes quotes before
        // the number is parsed. That is why " 0x10 " gives 16 here, although the parser itself
        // refuses blanks around a number.
        WriteBytes(path, "[S]\r\nk=" + c.value + "\r\n");
        const IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("S", "k", 77), c.integer) << "'" << c.value << "'";
        // One read cannot tell a stored false from a default of false, so each text is read with
        // both defaults. For "yes" (-1) the results must be false and then true; for "0" both must
        // be false.
        const bool whenFalse = c.boolean == -1 ? false : c.boolean == 1;
        const bool whenTrue = c.boolean == -1 ? true : c.boolean == 1;
        EXPECT_EQ(ini.ReadBool("S", "k", false), whenFalse) << "'" << c.value << "'";
        EXPECT_EQ(ini.ReadBool("S", "k", true), whenTrue) << "'" << c.value << "'";
    }
}

// ---- Writing ----------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::optional<std::string> before; // nothing: the file does not exist
    const char* section;
    const char* key;
    std::string value;
    // The whole file as bytes, so a change to some other line shows up as well as a wrong entry.
    std::string after;
};

TEST(IniWrite, ChangesOnlyTheEntry) {
    // A new key goes after the last entry of the section's last block, ahead of blank lines and
    // comments that trail it. With [A] x=1, [B] y=1, [A] z=1, the key lands after z=1. An existing
    // key is replaced where it first occurs, since that is the one reads return. The text is
    // written back with CR LF throughout, even on lines that were not touched.
    const WriteCase cases[] = {
        {"new file", std::nullopt, "Form", "left", "5", "[Form]\r\nleft=5\r\n"},
        {"empty file", "", "Form", "left", "5", "[Form]\r\nleft=5\r\n"},
        {"in place", "[A]\r\nx=1\r\nk=old\r\ny=2\r\n", "A", "k", "new",
         "[A]\r\nx=1\r\nk=new\r\ny=2\r\n"},
        {"existing spelling kept, blanks dropped", "[gen]\r\n  SAVE \t= 1\r\n", "GEN", "save", "0",
         "[gen]\r\nSAVE=0\r\n"},
        {"first of two replaced", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "9", "[A]\r\nk=9\r\nk=2\r\n"},
        {"new key after the last entry, blank line kept before the next section",
         "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "k", "v",
         "[A]\r\nx=1\r\nk=v\r\n\r\n[B]\r\ny=2\r\n"},
        {"new key before a trailing comment", "[A]\r\nx=1\r\n; note\r\n[B]\r\n", "A", "k", "v",
         "[A]\r\nx=1\r\nk=v\r\n; note\r\n[B]\r\n"},
        {"new key in an empty section", "[A]\r\n\r\n[B]\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\n\r\n[B]\r\n"},
        {"new key in a repeated section", "[A]\r\nx=1\r\n[B]\r\ny=1\r\n[A]\r\nz=1\r\n\r\n", "a",
         "k", "v", "[A]\r\nx=1\r\n[B]\r\ny=1\r\n[A]\r\nz=1\r\nk=v\r\n\r\n"},
        {"new key in the last section without a final line end", "[A]\r\nx=1", "A", "k", "v",
         "[A]\r\nx=1\r\nk=v\r\n"},
        {"new section at the end", "[A]\r\nx=1\r\n", "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        {"new section after a last line without line end", "junk", "B", "k", "v",
         "junk\r\n[B]\r\nk=v\r\n"},
        {"LF line ends become CR LF", "[A]\nx=1\n\n[B]\n", "A", "x", "2",
         "[A]\r\nx=2\r\n\r\n[B]\r\n"},
        {"unknown lines kept", "garbage\r\n;c\r\n\r\n[A]\r\nk=1\r\n\x01\xFE\r\n", "A", "k", "2",
         "garbage\r\n;c\r\n\r\n[A]\r\nk=2\r\n\x01\xFE\r\n"},
        {"NUL bytes in other lines kept", "[A]\r\n\0\0=\0\r\nk=1\r\n"s, "A", "k", "2",
         "[A]\r\n\0\0=\0\r\nk=2\r\n"s},
        {"entry above every section untouched", "k=1\r\n[A]\r\n", "A", "k", "2",
         "k=1\r\n[A]\r\nk=2\r\n"},
        {"leading blanks of the value written", "[G]\r\n", "G", "OPlevel", "  -10.0",
         "[G]\r\nOPlevel=  -10.0\r\n"},
        {"UTF-8 value unchanged", std::nullopt, "Input", "Device Name",
         "Micr\xC3\xB3"
         "fono",
         "[Input]\r\nDevice Name=Micr\xC3\xB3"
         "fono\r\n"},
        {"line break inside a value written as blanks", std::nullopt, "A", "k", "a\r\nb",
         "[A]\r\nk=a  b\r\n"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / "write.ini";
        ::unlink(path.c_str());
        // The previous case's file has been unlinked by now, so a case without a starting text
        // really begins with no file and tests its creation.
        if (c.before) {
            WriteBytes(path, *c.before);
        }
        IniFile ini(path);
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadBytes(path), c.after) << c.name;
        // A temporary file left beside the target would appear in this list.
        EXPECT_EQ(folder.List(), std::set<std::string>{"write.ini"}) << c.name;
        // A value with a line break does not read back as it was given: "a\r\nb" is stored as "a
        // b", one blank for each of the two characters.
        if (c.value.find('\n') == std::string::npos) {
            // Reading trims what writing kept: "  -10.0" is on disk with its blanks but reads back
            // as "-10.0". The expression needs a value with at least one character that is not a
            // blank; for an empty value find_first_not_of returns npos and substr throws.
            EXPECT_EQ(IniFile(path).ReadString(c.section, c.key, "?"),
                      c.value.substr(c.value.find_first_not_of(' ')))
                << c.name;
            // The two defaults differ on purpose. If neither object found the entry, "?" and "!"
            // would not match, so equality shows that both found it.
            EXPECT_EQ(ini.ReadString(c.section, c.key, "?"),
                      IniFile(path).ReadString(c.section, c.key, "!"))
                << c.name << ": reads after a write see the file as written";
        }
    }
}

TEST(IniWrite, IntegersInDecimalBooleansAsOneAndZero) {
    TempFolder folder;
    IniFile ini(folder / "t.ini");
    ini.WriteInteger("S", "a", -5);
    // The smallest value has no positive counterpart in 32 bits, so it would break a writer that
    // negates first and then prints digits.
    ini.WriteInteger("S", "b", INT32_MIN);
    ini.WriteInteger("S", "c", 48000);
    ini.WriteBool("S", "d", true);
    ini.WriteBool("S", "e", false);
    EXPECT_EQ(ReadBytes(folder / "t.ini"),
              "[S]\r\na=-5\r\nb=-2147483648\r\nc=48000\r\nd=1\r\ne=0\r\n");
}

TEST(IniWrite, EachWriteReadsTheFileAfresh) {
    // Another writer's change between two writes survives: each write is a whole
    // read-modify-write of the file on disk.
    TempFolder folder;
    const std::string path = folder / "t.ini";
    IniFile ini(path);
    ini.WriteString("A", "x", "1");
    // Appended past the IniFile object, which still exists from the first write. If the object
    // reused its own earlier text, y=2 would vanish; as it reads again, z=3 goes in after y=2.
    WriteBytes(path, ReadBytes(path) + "y=2\r\n");
    ini.WriteString("A", "z", "3");
    EXPECT_EQ(ReadBytes(path), "[A]\r\nx=1\r\ny=2\r\nz=3\r\n");
}

TEST(IniWrite, KeepsPermissionsAndLinks) {
    TempFolder folder;
    const std::string path = folder / "perm.ini";
    WriteBytes(path, "[A]\r\nk=1\r\n");
    // 0640 differs from what a new file gets under the common umask 022, which is 0644, so a
    // replacement that forgot to copy the mode would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    IniFile(path).WriteString("A", "k", "2");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file-type bits of st_mode and leaves the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640U);

    // A new file gets the usual permissions: 0666 less the umask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string fresh = folder / "fresh.ini";
    IniFile(fresh).WriteString("A", "k", "1");
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // umask() reveals the current mask only by setting another, hence the two calls above: one to
    // fetch it, one to put it back. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
    EXPECT_EQ(info.st_mode & 07777, 0666U & ~mask);

    // Writing through a symbolic link replaces the target and keeps the link.
    const std::string link = folder / "link.ini";
    // The target is relative, so it is resolved against the folder of the link and not against the
    // working directory of the test.
    ASSERT_EQ(::symlink("perm.ini", link.c_str()), 0);
    IniFile(link).WriteString("A", "k", "3");
    // lstat describes the link itself. stat would follow it and report a regular file whether or
    // not the link had survived.
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadBytes(path), "[A]\r\nk=3\r\n");
    EXPECT_EQ(folder.List(), (std::set<std::string>{"fresh.ini", "link.ini", "perm.ini"}));
}

// ---- Paths that cannot be written ---------------------------------------------------------

struct UnwritableCase {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. The path is made
    // inside the loop, as it depends on that case's own temporary folder.
    std::string (*make)(const TempFolder&); // prepares the folder and returns the path
    bool needsNonRoot;                      // the superuser may write anyway
};

// Each case prepares an obstacle in a fresh folder, attempts one write and then checks three
// things: the error's text, the folder's listing and the old contents.
TEST(IniWrite, UnwritablePathsRaiseWriteErrorAndLeaveNoTrace) {
    const UnwritableCase cases[] = {
        {"folder missing", [](const TempFolder& f) { return f / "missing/s.ini"; }, false},
        {"folder is a file",
         [](const TempFolder& f) {
             WriteBytes(f / "plain", "x");
             return f / "plain/s.ini";
         },
         false},
        {"path is a folder",
         [](const TempFolder& f) {
             ::mkdir((f / "dir.ini").c_str(), 0755);
             return f / "dir.ini";
         },
         false},
        {"path is a pipe",
         [](const TempFolder& f) {
             ::mkfifo((f / "pipe.ini").c_str(), 0644);
             return f / "pipe.ini";
         },
         false},
        {"file too large to be a settings file",
         [](const TempFolder& f) {
             // The first two lines take 10 bytes, so the file is 10 bytes over the limit. It holds
             // a valid k=1 at the start, which must not tempt the writer to replace the file with
             // a shortened text.
             WriteBytes(f / "big.ini", "[A]\r\nk=1\r\n" + std::string(kMaxIniFileBytes, ';'));
             return f / "big.ini";
         },
         false},
        {"folder of the system", [](const TempFolder&) { return "/proc/sonivel-test.ini"s; },
         false},
        {"folder read-only",
         [](const TempFolder& f) {
             ::mkdir((f / "ro").c_str(), 0755);
             // Written before the folder loses its write permission, since afterwards an ordinary
             // user could not create it. The file itself stays writable; it is the folder that
             // allows no new file or rename.
             WriteBytes(f / "ro/s.ini", "[A]\r\nk=1\r\n");
             ::chmod((f / "ro").c_str(), 0555);
             return f / "ro/s.ini";
         },
         true},
        {"file read-only",
         [](const TempFolder& f) {
             WriteBytes(f / "rofile.ini", "[A]\r\nk=1\r\n");
             ::chmod((f / "rofile.ini").c_str(), 0444);
             return f / "rofile.ini";
         },
         true},
    };
    for (const auto& c : cases) {
        if (c.needsNonRoot && ::geteuid() == 0) {
            continue; // the superuser writes anyway; the cases above cover the error path
        }
        TempFolder folder;
        const std::string path = c.make(folder);
        // Taken after the obstacle is in place, so that what make() created counts as present and
        // anything extra later comes from the failed write.
        const auto listing = folder.List();
        const std::string before = ReadBytes(folder / "big.ini");
        // Outside the try block on purpose: constructing an IniFile on such a path must not throw,
        // and the error belongs to the write.
        IniFile ini(path);
        try {
            ini.WriteString("A", "k", "2");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const WriteError& error) {
            // The message names the path as the caller gave it, not a temporary file or a resolved
            // link.
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + path) << c.name;
        }
        EXPECT_EQ(folder.List(), listing) << c.name << ": something was left behind";
        EXPECT_EQ(ReadBytes(folder / "big.ini"), before) << c.name;
        // These are the cases whose path is a readable file with known contents, so it can be
        // compared directly.
        if (c.needsNonRoot) {
            EXPECT_EQ(ReadBytes(path), "[A]\r\nk=1\r\n") << c.name;
        }
    }
}

TEST(IniWrite, EntriesWrittenBeforeAFailureStay) {
    TempFolder folder;
    ::mkdir((folder / "d").c_str(), 0755);
    const std::string path = folder / "d/s.ini";
    IniFile ini(path);
    ini.WriteString("A", "x", "1");
    // The folder disappears under the writer.
    ASSERT_EQ(::rename((folder / "d").c_str(), (folder / "moved").c_str()), 0);
    // The same object wrote successfully a moment ago, but its path leads to a folder that no
    // longer exists. The write must fail rather than recreate the folder.
    EXPECT_THROW(ini.WriteString("A", "y", "2"), WriteError);
    EXPECT_EQ(ReadBytes(folder / "moved/s.ini"), "[A]\r\nx=1\r\n");
    // Checks the folder under its new name, where a leftover temporary file would have moved along
    // with s.ini.
    EXPECT_EQ(folder.List("moved"), std::set<std::string>{"s.ini"});
}

// ---- Many entries in one write ------------------------------------------------------

TEST(IniFileEdit, WritesEveryEntryInOneReplacement) {
    TempFolder folder;
    const std::string path = folder / "s.ini";
    const std::string before = "; kept\r\n[B]\r\ny=1\r\n\r\n[A]\r\nx=1\r\n";
    WriteBytes(path, before);
    // Holds the inode number before the commit, for the comparison at the end.
    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);

    IniFileEdit edit(path);
    edit.WriteString("A", "k", "v");
    edit.WriteInteger("B", "n", -3);
    edit.WriteBool("C", "on", true);
    // Matches the existing [A] x=1 in spite of the case, so the line becomes x=2 with its old
    // spelling instead of a second entry.
    edit.WriteString("a", "X", "2");
    // The entry on=1 from the WriteBool above exists only in the pending edit. It must be found
    // there and replaced, so the result holds a single "on" line.
    edit.WriteString("C", "on", "later wins");
    // Nothing reaches the disk before Commit.
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(folder.List(), std::set<std::string>{"s.ini"});
    edit.Commit();
    EXPECT_EQ(ReadBytes(path),
              "; kept\r\n[B]\r\ny=1\r\nn=-3\r\n\r\n[A]\r\nx=2\r\nk=v\r\n[C]\r\non=later wins\r\n");
    EXPECT_EQ(folder.List(), std::set<std::string>{"s.ini"});
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // A replacement built beside the old file has an inode number of its own, because both files
    // exist at the same time until the rename.
    EXPECT_NE(now.st_ino, old.st_ino) << "the file is replaced, not rewritten in place";

    // An edit dropped without Commit changes nothing.
    {
        // The inner scope ends the object's life before the check below, so its destructor is
        // covered too: it must not commit.
        IniFileEdit dropped(path);
        dropped.WriteString("A", "k", "lost");
    }
    EXPECT_EQ(IniFile(path).ReadString("A", "k", "?"), "v");
}

TEST(IniFileEdit, UnreadableOrOversizedFileIsNeverReplaced) {
    TempFolder folder;
    const std::string big = folder / "big.ini";
    const std::string bytes = "[A]\r\nk=1\r\n" + std::string(kMaxIniFileBytes, ';');
    WriteBytes(big, bytes);
    IniFileEdit edit(big);
    edit.WriteString("A", "k", "2");
    // Neither the constructor nor WriteString reports the oversized file; the failure surfaces at
    // Commit, which callers therefore have to guard.
    EXPECT_THROW(edit.Commit(), WriteError);
    EXPECT_EQ(ReadBytes(big), bytes);

    // A text that grows past the limit in memory is not written either.
    const std::string path = folder / "s.ini";
    IniFileEdit growing(path);
    // 70 values of 64 KiB come to 4,587,520 bytes, which has to exceed kMaxIniFileBytes. If the
    // limit is raised beyond that, this loop must grow with it. The keys "0" to "69" differ, so
    // each call adds a line instead of replacing one.
    for (int i = 0; i < 70; ++i) {
        growing.WriteString("A", std::to_string(i), std::string(64 << 10, 'v'));
    }
    try {
        growing.Commit();
        ADD_FAILURE() << "no error";
    } catch (const WriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    // s.ini did not exist before and must not have been created by the refused commit.
    EXPECT_EQ(folder.List(), std::set<std::string>{"big.ini"});
}

// Many entries set in one document give the same text as one write per entry, where each
// write read the file afresh: the index kept up by each Set matches a fresh reading.
TEST(IniFileEdit, ManySetsMatchOneReadPerEntry) {
    // Fragments that join into headers, entries and half-finished lines. The NUL needs the sv
    // suffix, because a view made from a plain literal would end before it.
    const std::string_view pieces[] = {"[",   "]",   "=",           "\r\n", "\n",  " ",
                                       "a",   "A",   "k",           "K",    "x",   "[a]",
                                       "[B]", "k=1", "\r\n[a]\r\n", ";",    "\0"sv};
    // Names such as "y]z" or "a\r\nb" need not read back as the name they were set with, because
    // they disturb the header line. Such names matter here: the index must say what a new reading
    // of the text would say, not what the caller passed.
    const std::string_view sections[] = {"a", "A", "b", "c", " a ", "[x", "y]z", "", "a\r\nb"};
    const std::string_view keys[] = {"k", "K", "x", "1", "", "[q", "[k]", "=", "a b", "\n", " k "};
    const std::string_view values[] = {"v", "", "]", "[", "x]", "a\r\nb", " q ", "=1"};
    // A fixed seed, with draws reduced by % instead of a library distribution, gives the same
    // sequence on each run, so a reported round can be repeated.
    std::mt19937 random(1214);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (std::size_t i = random() % 30; i > 0; --i) {
            text += pieces[random() % std::size(pieces)];
        }
        // batch lives through all eight steps and relies on the index it maintains, while fresh is
        // rebuilt before each step and serves as the reference.
        IniDocument batch(text);
        IniDocument fresh(text);
        for (int step = 0; step < 8; ++step) {
            const auto section = sections[random() % std::size(sections)];
            const auto key = keys[random() % std::size(keys)];
            const auto value = values[random() % std::size(values)];
            batch.Set(section, key, value);
            // Going through the text discards whatever the object had indexed, which imitates a
            // separate write that reads the file anew.
            fresh = IniDocument(fresh.Text());
            fresh.Set(section, key, value);
            ASSERT_EQ(batch.Text(), fresh.Text()) << "text '" << text << "' step " << step;
            // Equal texts do not prove equal division into lines, so the counts are compared as
            // well.
            ASSERT_EQ(batch.LineCount(), fresh.LineCount());
            // Parsed once per step, then asked for all 9 x 11 = 99 pairs of names, including those
            // that were never set, so false hits count as much as misses.
            const IniDocument reread(batch.Text());
            for (const auto s2 : sections) {
                for (const auto k2 : keys) {
                    ASSERT_EQ(batch.Find(s2, k2), reread.Find(s2, k2))
                        << "text '" << text << "' step " << step;
                }
            }
        }
    }
}

// ---- Replacing the file --------------------------------------------------------------

TEST(IniWrite, DanglingLinkStaysALink) {
    TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "real").c_str(), 0755), 0);
    const std::string link = folder / "Default.ini";
    // The folder real exists but target.ini does not, so the link dangles. The write must create
    // the target there, not put a regular file in the link's place.
    ASSERT_EQ(::symlink("real/target.ini", link.c_str()), 0);
    IniFile(link).WriteString("A", "k", "1");
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadBytes(folder / "real/target.ini"), "[A]\r\nk=1\r\n");
    // The target's folder is checked for leftovers, since a temporary file meant for a rename
    // belongs on the same file system as the target.
    EXPECT_EQ(folder.List("real"), std::set<std::string>{"target.ini"});

    // A chain of links, the last one dangling, and an absolute link.
    const std::string chain = folder / "chain.ini";
    // chain.ini leads to Default.ini and from there to real/target.ini, where k changes from 1 to
    // 2. Following one link alone would overwrite Default.ini.
    ASSERT_EQ(::symlink("Default.ini", chain.c_str()), 0);
    IniFile(chain).WriteString("A", "k", "2");
    EXPECT_EQ(ReadBytes(folder / "real/target.ini"), "[A]\r\nk=2\r\n");
    const std::string absolute = folder / "absolute.ini";
    ASSERT_EQ(::symlink((folder / "real/other.ini").c_str(), absolute.c_str()), 0);
    IniFile(absolute).WriteString("A", "k", "3");
    ASSERT_EQ(::lstat(absolute.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadBytes(folder / "real/other.ini"), "[A]\r\nk=3\r\n");

    // A loop of links cannot be written.
    const std::string loop = folder / "loop.ini";
    // The link names itself, so following it never reaches a file. The write has to give up with
    // WriteError and not go round forever.
    ASSERT_EQ(::symlink("loop.ini", loop.c_str()), 0);
    EXPECT_THROW(IniFile(loop).WriteString("A", "k", "1"), WriteError);
    // A link into a missing folder cannot either, and leaves nothing behind.
    const std::string nowhere = folder / "nowhere.ini";
    ASSERT_EQ(::symlink("missing/x.ini", nowhere.c_str()), 0);
    EXPECT_THROW(IniFile(nowhere).WriteString("A", "k", "1"), WriteError);
    EXPECT_EQ(folder.List(), (std::set<std::string>{"Default.ini", "absolute.ini", "chain.ini",
                                                    "loop.ini", "nowhere.ini", "real"}));
}

// Whoever runs the program, the superuser too: a file without write permission stays as
// it is.
TEST(IniWrite, ReadOnlyFileStaysEvenForTheSuperuser) {
    TempFolder folder;
    // None of these modes has a write bit. The system would let the superuser open such a file for
    // writing, so the refusal has to come from looking at the mode bits.
    for (const mode_t mode : {0444, 0400, 0440, 0000, 0555}) {
        // The previous round leaves a file without write permission, which an ordinary user could
        // not overwrite. Unlinking it needs permission on the folder only, and WriteBytes then
        // starts with a new file.
        const std::string path = folder / "ro.ini";
        ::unlink(path.c_str());
        WriteBytes(path, "[A]\r\nk=1\r\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        IniFileEdit edit(path);
        edit.WriteString("A", "k", "2");
        try {
            edit.Commit();
            ADD_FAILURE() << std::oct << mode << ": no error";
        } catch (const WriteError& error) {
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
        }
        // With mode 0000 an ordinary user cannot read the file back, so its contents are compared
        // only when the superuser runs the test.
        if (mode != 0000 || ::geteuid() == 0) {
            EXPECT_EQ(ReadBytes(path), "[A]\r\nk=1\r\n") << std::oct << mode;
        }
        EXPECT_EQ(folder.List(), std::set<std::string>{"ro.ini"}) << std::oct << mode;
    }
}

// A stale file is recognised by its full name: a dot, the target's name, ".tmp", digits, a hyphen
// and digits. It must also be a regular file that nobody has locked.
TEST(IniWrite, StaleTemporaryFilesAreRemovedAtTheNextWrite) {
    TempFolder folder;
    const std::string path = folder / "Default.ini";
    WriteBytes(path, "[A]\r\nk=1\r\n");
    const std::set<std::string> stale = {".Default.ini.tmp123-456", ".Default.ini.tmp9-0"};
    // Near misses that must stay: a missing number or hyphen, letters among the digits, text after
    // the second number, another file's name, no leading dot, and the target's name in other case.
    const std::set<std::string> others = {
        ".Default.ini.tmp",         ".Default.ini.tmp12",   ".Default.ini.tmp12-",
        ".Default.ini.tmpx-1",      ".Default.ini.tmp1-2x", ".Other.ini.tmp1-2",
        "Default.ini.tmp1-2",       ".default.ini.tmp1-2",  "notes.txt",
        ".Default.ini.tmp77-linked"};
    for (const auto& name : stale) {
        WriteBytes(folder / name, "[A]\r\nk=half");
    }
    for (const auto& name : others) {
        WriteBytes(folder / name, "x");
    }
    // One that a running writer holds (its lock) and a folder and a link named like ours.
    const std::string live = folder / ".Default.ini.tmp55-66";
    WriteBytes(live, "[A]\r\n");
    // flock locks belong to the open file description, so a second open of the file conflicts with
    // this one even within the same process. That lets the test play the part of another running
    // writer.
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // This name and the link's below fit the pattern, but neither is a regular file, so the
    // cleanup must leave both alone.
    ASSERT_EQ(::mkdir((folder / ".Default.ini.tmp1-1").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("notes.txt", (folder / ".Default.ini.tmp2-2").c_str()), 0);

    IniFile(path).WriteString("A", "k", "2");
    std::set<std::string> expected = others;
    expected.insert(
        {"Default.ini", ".Default.ini.tmp55-66", ".Default.ini.tmp1-1", ".Default.ini.tmp2-2"});
    EXPECT_EQ(folder.List(), expected);
    EXPECT_EQ(ReadBytes(path), "[A]\r\nk=2\r\n");

    // Once its writer is gone, the next write removes it too.
    ::close(held);
    // Closing the descriptor released the lock, so the file left from the first write now counts
    // as stale.
    IniFile(path).WriteString("A", "k", "3");
    expected.erase(".Default.ini.tmp55-66");
    EXPECT_EQ(folder.List(), expected);
}

// ---- Hostile files ----------------------------------------------------------------------

struct NastyCase {
    const char* name;
    std::string bytes;
};

// Keeps the low eight bits of each draw, so NUL, CR, LF and bytes above 127 all can occur. The
// same size and seed give the same bytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Each key's number is also its value, so a lookup of k99999 can be checked against 99999.
std::string ManyKeys(int count) {
    std::string text = "[A]\r\n";
    for (int i = 0; i < count; ++i) {
        text.append("k").append(std::to_string(i)).append("=").append(std::to_string(i));
        text += "\r\n";
    }
    return text;
}

// Names repeat after 1000 sections: a count of 50000 gives 50 blocks for each name. The block
// [s999] first appears at i = 999, then again at 1999 and so on, each with a different k.
std::string ManySections(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text.append("[s").append(std::to_string(i % 1000)).append("]\nk=");
        text.append(std::to_string(i)).append("\n");
    }
    return text;
}

// The three reads discard their results; what counts is that they return at all. Files with room
// to grow are then written to and read back through a new object.
TEST(IniHostile, NastyFilesReadAndRewrite) {
    const NastyCase cases[] = {
        {"binary junk", RandomBytes(std::size_t{256} * 1024, 1)},
        {"NUL bytes", std::string(1 << 20, '\0')},
        {"NUL bytes and line ends", RandomBytes(1, 2) + "[A]\0\r\n\0k\0=\0v\0\n[\0]\n"s},
        {"one huge line", std::string(3 << 20, 'a')},
        {"huge key", "[A]\r\n" + std::string(1 << 20, 'k') + "=v"},
        {"huge section name", "[" + std::string(1 << 20, 's') + "]\r\nk=v"},
        {"huge value", "[A]\r\nk=" + std::string(1 << 20, 'v')},
        {"thousands of keys", ManyKeys(100000)},
        {"thousands of sections", ManySections(50000)},
        {"only CR", std::string(1 << 20, '\r')},
        {"only LF", std::string(1 << 20, '\n')},
        {"only CR LF", std::string(1 << 20, '\r') + std::string(1 << 20, '\n')},
        {"brackets", std::string(1 << 20, '[')},
        {"closing brackets", "[A" + std::string(1 << 20, ']')},
        {"equals signs", std::string(1 << 20, '=')},
        {"quotes", "[A]\r\nk=" + std::string(1 << 20, '"')},
        {"no line end at all", "[A]"},
        {"exactly at the size limit", "[A]\r\nk=v\r\n" + std::string(kMaxIniFileBytes - 10, 'x')},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / "nasty.ini";
        WriteBytes(path, c.bytes);
        IniFile ini(path);
        (void)ini.ReadString("A", "k", "d");
        (void)ini.ReadInteger("A", "k0", 0);
        (void)ini.ReadBool("s999", "k", false);
        // Adding [Z] and new=1 takes 12 bytes, plus 2 when the last line lacks its line end, so 20
        // is enough for those. It does not cover LF becoming CR LF: the file of 1 MiB of LF
        // doubles in size. The case exactly at the limit is only read.
        if (c.bytes.size() + 20 <= kMaxIniFileBytes) {
            ini.WriteString("Z", "new", "1");
            EXPECT_EQ(IniFile(path).ReadString("Z", "new", "?"), "1") << c.name;
        }
    }
    // Spot values of the big tables.
    WriteBytes(folder / "keys.ini", ManyKeys(100000));
    EXPECT_EQ(IniFile(folder / "keys.ini").ReadInteger("a", "K99999", -1), 99999);
    WriteBytes(folder / "sections.ini", ManySections(50000));
    // The first occurrence wins across repeated blocks, so the answer is 999 and not 1999 or a
    // later one.
    EXPECT_EQ(IniFile(folder / "sections.ini").ReadInteger("S999", "k", -1), 999);
}

TEST(IniHostile, SpecialFilesReadAsMissing) {
    TempFolder folder;
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe.ini").c_str(), 0644), 0);
    EXPECT_EQ(IniFile(folder / "pipe.ini").ReadString("A", "k", "d"), "d"); // no hang
    // This device never reports an end, so a reader that went on until end of file would not
    // return.
    EXPECT_EQ(IniFile("/dev/zero").ReadString("A", "k", "d"), "d");
    EXPECT_EQ(IniFile(folder.path()).ReadString("A", "k", "d"), "d");
    // The file is 10 bytes over the limit although k=v stands at its start. The default must come
    // back, so an oversized file is treated as missing and not read in part.
    WriteBytes(folder / "big.ini", "[A]\r\nk=v\r\n" + std::string(kMaxIniFileBytes, 'x'));
    EXPECT_EQ(IniFile(folder / "big.ini").ReadString("A", "k", "d"), "d");
}

// Random texts built from the characters that matter to the format, checked against the
// properties every text must keep (tests/fuzz/ini_properties.hpp).
TEST(IniHostile, RandomTextsKeepTheProperties) {
    const std::string_view pieces[] = {
        "[",   "]",    "=",    "\r\n", "\n",       "\r",  " ",         "\t",        "\"", "'",
        "a",   "A",    "k",    "K",    "x",        "b",   "form",      "Freq",      "1",  "save",
        "[a]", "[A]",  "[b]",  "[]",   "[ a ]",    "k=",  "K=1",       "\xC3\xA9",  "0x", "$",
        ";",   "\0"sv, "\xFF", "=v",   "[Freq]\n", "1=2", " k = 'q' ", "[\xC3\xA9]"};
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // From 0 to 39 pieces, so the empty text is among the inputs.
        const std::size_t count = random() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            text += pieces[random() % std::size(pieces)];
        }
        // An empty result means that the properties held; otherwise the text describes the
        // failure. The second argument is drawn from the same seeded sequence, so the check
        // receives the same numbers on each run.
        const std::string failure = sonivel::testing::CheckIniProperties(text, random());
        ASSERT_EQ(failure, "") << "text: '" << text << "'";
    }
}

} // namespace
} // namespace sonivel
