#pragma once
// The settings files' profile format ("INI"): sections in square brackets, entries of the
// form key=value, lines ending in CR LF, 8-bit text.
//
// Reading:
//  - A line whose first character other than blanks (spaces, tabs) is "[" and which holds a
//    later "]" opens a section; its name is the text between the "[" and the first "]",
//    without blanks around it. Any other line holding a "=" is an entry of the section
//    above it; its key is the text before the first "=", without blanks around it. All
//    other lines (blank lines, comments, junk) are skipped. Entries above the first
//    section belong to no section and are never found.
//  - Section names and keys match without regard to letter case (ASCII letters only; bytes
//    above 127 must match exactly, so UTF-8 names are compared byte for byte).
//  - A section that appears more than once is one section: its blocks are taken together,
//    in file order. When a key occurs more than once in a section, the first counts.
//  - A value is the text after the first "=" with spaces and tabs removed from both ends;
//    a value enclosed in a matching pair of double or single quotes then loses that pair.
//  - Lines may end in CR LF, in LF alone, or (the last one) in nothing at all.
//  - A missing file, section or key gives the caller's default unchanged.
//
// Writing reads the whole file once, changes the entries in memory in the writer's order
// and replaces the file once, atomically (temporary file in the same folder, fsync, rename,
// fsync of the folder), so a crash, a kill or a full disk leaves either the old file or the
// new one, never a mixture. IniFileEdit writes any number of entries that way; IniFile's
// Write functions write one each:
//  - An existing key gets the new value in its own line, which keeps its place and the
//    key's own spelling; the line becomes key, "=", value (blanks around the key and the
//    "=" are dropped).
//  - A key not yet in its section goes right after the section's last entry line (after its
//    header when it has no entries), so blank lines and comments that follow the section's
//    entries stay where they are, in front of the next section.
//  - A section not yet in the file goes at the end of the file, followed by the entry.
//  - Every other line is kept byte for byte; every line is written with CR LF, so a file
//    that had LF line ends or no final line end comes out in the CR LF form.
//  - The value is written as given, with no blanks around "=". A line break cannot be part
//    of a value in a line-based file: CR and LF characters inside a value are written as
//    blanks.
//  - Integers are written in decimal with "-" before a negative number, booleans as "1"
//    and "0".
//
// Replacing the file:
//  - The file keeps its permission bits; a new file gets the usual ones (0666 less the
//    umask). A file without any write permission bit is never rewritten, not even by the
//    superuser; nor is one the caller may not write.
//  - A symbolic link stays a link: its target is written, even when the target does not
//    exist yet (a link to a file still to be made).
//  - Temporary files of this settings file left behind by a writer that was killed (named
//    ".NAME.tmpNNN-NNN" beside it, held by no running writer) are removed at the next write.
//
// Files larger than kMaxIniFileBytes are not settings files: they read as missing and are
// never rewritten (writing raises WriteError, the file stays as it is).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonivel {

inline constexpr std::size_t kMaxIniFileBytes = std::size_t{4} << 20;

// The integer form of a value: an optional sign, then decimal digits, or hexadecimal
// digits after "0x", "0X" or "$"; nothing else, not even blanks. A decimal number must lie
// within the signed 32-bit range; a hexadecimal one is a 32-bit pattern (up to FFFFFFFF,
// so "$FFFFFFFF" is -1), negated modulo 2^32 after a "-". False for anything else.
bool ParseIniInteger(std::string_view text, std::int32_t& value);

// A profile text held in memory: its lines and an index of sections and keys. Pure logic,
// no file access; IniFile and IniFileEdit below do the file work. Setting an entry costs
// the same whatever the size of the text (a lookup and a line put in place), so writing
// thousands of entries stays linear.
class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string_view text);

    // The value of the key in the section (trimmed, quotes removed), or nothing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // Sets the key's value under the writing rules above.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // The whole text, every line ending in CR LF.
    std::string Text() const;

    std::size_t LineCount() const { return lineCount_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The lines in a list linked through `next` (in file order from head_), so that a line
    // goes in anywhere without moving the others; the index names lines by their position
    // in lines_, which never changes. The text lies in storage_ in the CR LF form (the text
    // as read, then the lines set later). Headers and lines holding a "=" have an element
    // each; a run of other lines (blank lines, comments, junk), which no change can touch,
    // shares one.
    struct Line {
        std::size_t begin = 0; // first byte in storage_
        std::size_t size = 0;  // bytes, the final CR LF included
        std::size_t next = kNone;
        bool plain = false; // a run of lines that are neither headers nor hold a "="
    };
    struct Section {
        std::size_t anchor;                                   // the line a new key follows
        std::map<std::string, std::size_t, std::less<>> keys; // folded key -> first occurrence
    };

    void Index();
    // Takes the line into the index as Index does, `current` being the folded name of the
    // section it lies in (nothing above every section); afterwards `current` names the
    // section of the lines after it.
    void IndexLine(std::size_t line, std::optional<std::string>& current);
    // The text of a line that is not plain, without its CR LF.
    std::string_view LineText(std::size_t line) const;
    void Link(std::size_t line);
    // Puts the text in storage_ and returns the line for it (linked nowhere yet).
    std::size_t NewLine(std::string_view text);
    std::size_t Append(std::string_view text);
    std::size_t InsertAfter(std::size_t line, std::string_view text);
    const Section* FindSection(std::string_view folded) const;

    std::string storage_;
    std::vector<Line> lines_;
    std::size_t lineCount_ = 0;
    std::size_t head_ = kNone;
    std::size_t tail_ = kNone;
    std::map<std::string, Section, std::less<>> sections_; // folded name -> section
    std::optional<std::string> lastSection_;               // folded name of the last line's section
};

// One settings file. The constructor reads the file once (the profile functions' "open");
// the Read functions answer from that reading; each Write function is one complete,
// atomic read-modify-write of the file on disk (an IniFileEdit of one entry), after which
// reads see the new value.
class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& Path() const { return path_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // Integer values as ParseIniInteger reads them; anything else gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // An integer value, non-zero meaning true; anything else gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Raise WriteError "Unable to write to PATH" when the file or its folder cannot be
    // written (or the file exists but cannot be read, or is too large, so that rewriting
    // it would lose what it holds). The file is then as it was before the call and no
    // temporary file is left behind.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    std::string path_;
    IniDocument document_;
};

// Any number of entries written to a settings file in one replacement: the constructor
// reads the file once, each Write changes the text in memory (in call order, under the
// writing rules above) and Commit replaces the file once. Nothing reaches the disk before
// Commit; an edit dropped without Commit changes nothing.
class IniFileEdit {
public:
    explicit IniFileEdit(std::string path);

    const std::string& Path() const { return path_; }

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Replaces the file by the edited text. Raises WriteError "Unable to write to PATH" as
    // IniFile's Write functions do (the file unreadable or too large when the edit began,
    // the text grown too large, the file or its folder not writable); the file is then as
    // it was and no temporary file is left behind.
    void Commit();

    const IniDocument& Document() const& { return document_; }
    IniDocument Document() && { return std::move(document_); }

private:
    std::string path_;
    bool readable_ = true;
    IniDocument document_;
};

} // namespace sonivel
