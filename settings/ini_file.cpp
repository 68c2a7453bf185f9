/*
 * Reads, edits and rewrites INI text while keeping the lines it does not change. The text is
 * brought to CR LF form in one string; a linked list of line elements gives the file order, and a
 * map of folded section and key names points into that list. A change appends its text to the
 * string and repoints or inserts a line, so the list, not the string, holds the order. IniFile
 * answers reads from the copy it holds and passes its writes through an IniFileEdit, whose Commit
 * replaces the file.
 */
#include "settings/ini_file.hpp"

#include "platform/conversions.hpp"
#include "platform/errors.hpp"
#include "platform/file_io.hpp"
#include "platform/replace_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sonivel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// ASCII letters only: names are 8-bit text of any character set.
std::string Fold(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The section name of a header line, or nothing when the line is no header.
std::optional<std::string_view> HeaderName(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    if (i == line.size() || line[i] != '[') {
        return std::nullopt;
    }
    // The first "]" closes the name and what follows it is ignored: "[ Main ] x" gives "Main".
    // "[]" is a header too, with an empty name, so callers test whether there is a name, not
    // whether it is empty.
    const std::size_t close = line.find(']', i + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(i + 1, close - i - 1));
}

// ---- File access -------------------------------------------------------------------------

enum class ReadResult { Ok, Missing, Failed };

// Reads a whole regular file of at most kMaxIniFileBytes. Anything that is not a regular
// file (a folder, a pipe, a device) fails without blocking.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. The type is then
    // checked on the open descriptor, so the check and the reads concern the same file.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadResult::Failed;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadResult::Failed;
        }
        if (got == 0) {
            return ReadResult::Ok;
        }
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxIniFileBytes) {
            bytes.clear();
            return ReadResult::Failed;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// Replaces the file at `path` by `bytes` atomically (see the header for the rules).
void ReplaceFile(const std::string& path, std::string_view bytes) {
    const WriteError failure("Unable to write to " + path);
    std::string target;
    // A rename onto a link would put a plain file in its place, so the links are resolved first
    // and the file at their end is the one replaced.
    if (!FollowLinks(path, target)) {
        throw failure;
    }
    struct stat info {};
    bool exists = false;
    mode_t mode = 0;
    if (::stat(target.c_str(), &info) == 0) {
        // The mode bits decide, not only access(): the superuser passes every access check,
        // yet a file made read-only is meant to stay as it is.
        if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            throw failure;
        }
        exists = true;
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw failure;
    }
    if (ReplaceWhole(target, bytes, exists ? static_cast<int>(mode) : -1) != 0) {
        throw failure;
    }
}

} // namespace

bool ParseIniInteger(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size()) {
        return false;
    }
    const std::uint64_t base = hex ? 16 : 10;
    // A negative decimal may reach one further than a positive one: "-2147483648" has the
    // magnitude 0x80000000 and passes, while "2147483648" is refused. The sign does not change the
    // limit for hexadecimal.
    const std::uint64_t limit = hex ? 0xFFFFFFFFU : (negative ? 0x80000000U : 0x7FFFFFFFU);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps magnitude at most 0xFFFFFFFF before the next
        // multiplication, so the 64-bit product cannot overflow however long the text is.
        if (magnitude > limit) {
            return false;
        }
    }
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) {
        // Unsigned subtraction wraps by definition, where negating a signed 0x80000000 would
        // overflow: "-$1" turns 1 into 0xFFFFFFFF, which is -1.
        bits = 0U - bits;
    }
    value = static_cast<std::int32_t>(bits); // modulo 2^32
    return true;
}

// ---- IniDocument -------------------------------------------------------------------------

namespace {

// The text with every line ended by CR LF: a line's text ends before its LF and one CR in
// front of it (or at the end of the text); a last line without a line end gets one.
std::string CrLfForm(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t feed = text.find('\n', pos);
        const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
        std::size_t end = stop;
        if (end > pos && text[end - 1] == '\r') {
            --end;
        }
        out.append(text.substr(pos, end - pos));
        out.append("\r\n");
        pos = stop + 1;
    }
    return out;
}

} // namespace

IniDocument::IniDocument(std::string_view text)
    : storage_(CrLfForm(text)) {
    const std::string_view all(storage_);
    std::size_t plainBegin = std::string_view::npos;
    // Closes the open run of plain lines, if any, as one element reaching up to `at`; this must
    // happen before the next element is linked, to keep the file order. The lines "; c", "", "[A]"
    // and "x=1" give a run of 7 bytes at 0, a header of 5 at 7 and an entry of 5 at 12: three
    // elements, while lineCount_ is 4.
    const auto endPlainRun = [&](std::size_t at) {
        if (plainBegin != std::string_view::npos) {
            lines_.push_back(Line{plainBegin, at - plainBegin, kNone, true});
            Link(lines_.size() - 1);
            plainBegin = std::string_view::npos;
        }
    };
    std::size_t begin = 0;
    while (begin < all.size()) {
        std::size_t end = all.find("\r\n", begin);
        if (end == std::string_view::npos) {
            end = all.size(); // cannot happen in the CR LF form; read safely all the same
        }
        const std::size_t next = std::min(end + 2, all.size());
        const std::string_view line = all.substr(begin, end - begin);
        ++lineCount_;
        // The header test comes first here and in IndexLine, so "[a=b]" is a section named "a=b",
        // while "[a=b" without a "]" is an entry.
        if (HeaderName(line) || line.find('=') != std::string_view::npos) {
            endPlainRun(begin);
            lines_.push_back(Line{begin, next - begin, kNone, false});
            Link(lines_.size() - 1);
        } else if (plainBegin == std::string_view::npos) {
            plainBegin = begin;
        }
        begin = next;
    }
    endPlainRun(all.size());
    Index();
}

std::string IniDocument::Text() const {
    std::size_t size = 0;
    for (const Line& line : lines_) {
        size += line.size;
    }
    std::string text;
    text.reserve(size);
    const std::string_view all(storage_);
    // Follows the links, because lines set later lie at the end of storage_ but may belong in the
    // middle of the text. The bytes of replaced lines remain in storage_, but no element points to
    // them, so they do not come out.
    for (std::size_t i = head_; i != kNone; i = lines_[i].next) {
        text.append(all.substr(lines_[i].begin, lines_[i].size));
    }
    return text;
}

// The view points into storage_, so an append there may leave it dangling; what is still needed
// must be copied first.
std::string_view IniDocument::LineText(std::size_t line) const {
    return std::string_view(storage_).substr(lines_[line].begin, lines_[line].size - 2);
}

void IniDocument::Link(std::size_t line) {
    if (tail_ == kNone) {
        head_ = line;
    } else {
        lines_[tail_].next = line;
    }
    tail_ = line;
}

std::size_t IniDocument::NewLine(std::string_view text) {
    lines_.push_back(Line{storage_.size(), text.size() + 2, kNone, false});
    storage_.append(text).append("\r\n");
    ++lineCount_;
    return lines_.size() - 1;
}

std::size_t IniDocument::Append(std::string_view text) {
    const std::size_t line = NewLine(text);
    Link(line);
    return line;
}

std::size_t IniDocument::InsertAfter(std::size_t after, std::string_view text) {
    const std::size_t line = NewLine(text);
    lines_[line].next = lines_[after].next;
    lines_[after].next = line;
    // A line put after the last one becomes the last; otherwise the next Append would link over it
    // and drop it from the text.
    if (tail_ == after) {
        tail_ = line;
    }
    return line;
}

void IniDocument::IndexLine(std::size_t line, std::optional<std::string>& current) {
    const std::string_view text = LineText(line);
    if (const auto name = HeaderName(text)) {
        std::string folded = Fold(*name);
        // A repeated header finds its section already there and changes nothing in it, so the
        // blocks merge: from the lines [A], x=1, [B], y=2, [a], z=3 the section "a" gets the keys
        // x and z, with z=3 as its anchor.
        sections_.try_emplace(folded, Section{line, {}});
        current = std::move(folded);
    } else if (const std::size_t equals = text.find('=');
               equals != std::string_view::npos && current) {
        Section& section = sections_.find(*current)->second;
        // try_emplace keeps the first line of a repeated key, yet the anchor moves on even for the
        // repeat, so a new key goes after the last entry line.
        section.keys.try_emplace(Fold(Trim(text.substr(0, equals))), line);
        section.anchor = line;
    }
}

void IniDocument::Index() {
    sections_.clear();
    std::optional<std::string> current;
    for (std::size_t i = head_; i != kNone; i = lines_[i].next) {
        if (!lines_[i].plain) {
            IndexLine(i, current);
        }
    }
    // Set starts from this name when it appends, so lines added at the end are indexed without
    // walking the whole text.
    lastSection_ = std::move(current);
}

const IniDocument::Section* IniDocument::FindSection(std::string_view folded) const {
    const auto it = sections_.find(folded);
    return it == sections_.end() ? nullptr : &it->second;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
    const Section* found = FindSection(Fold(Trim(section)));
    if (found == nullptr) {
        return std::nullopt;
    }
    const auto entry = found->keys.find(Fold(Trim(key)));
    if (entry == found->keys.end()) {
        return std::nullopt;
    }
    const std::string_view line = LineText(entry->second);
    std::string_view value = Trim(line.substr(line.find('=') + 1));
    // The size test keeps a lone quote from counting as both ends of a pair. Trimming came first,
    // so blanks inside the quotes survive.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// Each change keeps the index as a full Index of the new text would build it: the lines
// that change are taken in as Index takes them, and a line that turns into a section
// header (a key or value holding brackets) re-indexes the whole text, since it moves the
// lines below it into another section.
void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    // A line break cannot be part of a line: CR and LF are written as blanks.
    const auto oneLine = [](std::string_view text) {
        std::string line(text);
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        return line;
    };
    const std::string clean = oneLine(value);
    const std::string newKey = oneLine(key);
    const auto found = sections_.find(Fold(Trim(section)));
    if (found == sections_.end()) {
        // At the end of the text: the lines are taken in after the last line's section.
        std::string header("[");
        // The header must be indexed first: it sets lastSection_ to the new section, under which
        // the entry line is then filed. No full Index is needed here, since no line follows that
        // could change its section.
        IndexLine(Append(header.append(oneLine(section)).append("]")), lastSection_);
        IndexLine(Append(newKey + "=" + clean), lastSection_);
        return;
    }
    Section& target = found->second;
    if (const auto entry = target.keys.find(Fold(Trim(key))); entry != target.keys.end()) {
        // `old` is a view into storage_, so the new line is built as a string of its own before
        // the append below can move that text. A line "  Size = 3" set to 7 under the key "size"
        // becomes "Size=7".
        const std::string_view old = LineText(entry->second);
        const std::string line = std::string(Trim(old.substr(0, old.find('=')))) + "=" + clean;
        // The new text goes at the end of storage_; the line points there.
        lines_[entry->second].begin = storage_.size();
        lines_[entry->second].size = line.size() + 2;
        storage_.append(line).append("\r\n");
        // The key "[x" with the value "1]" gives "[x=1]", which reads as a header. Index clears
        // sections_, so found, target and entry must not be used after it.
        if (HeaderName(line)) {
            Index();
        }
        return;
    }
    // IndexLine below moves the anchor to the new line, so keys added one after another keep their
    // call order: after x=1, setting y and then z gives x, y, z.
    const std::size_t line = InsertAfter(target.anchor, newKey + "=" + clean);
    if (HeaderName(LineText(line))) {
        Index();
        return;
    }
    std::optional<std::string> current = found->first;
    IndexLine(line, current);
    if (tail_ == line) {
        lastSection_ = std::move(current);
    }
}

// ---- IniFile -----------------------------------------------------------------------------

IniFile::IniFile(std::string path)
    : path_(std::move(path)) {
    std::string bytes;
    if (ReadWholeFile(path_, bytes) == ReadResult::Ok) {
        document_ = IniDocument(bytes);
    }
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& defaultValue) const {
    auto value = document_.Find(section, key);
    if (value) {
        return std::move(*value);
    }
    return defaultValue;
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    const auto text = document_.Find(section, key);
    std::int32_t value = 0;
    return text && ParseIniInteger(*text, value) ? value : defaultValue;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const auto text = document_.Find(section, key);
    std::int32_t value = 0;
    // Text that is no integer, such as "true", gives the default; "-1" counts as true and "$0" as
    // false.
    return text && ParseIniInteger(*text, value) ? value != 0 : defaultValue;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // The edit reads the file anew, so entries changed on disk since this object last read it are
    // kept. document_ is replaced only after Commit has returned; if Commit throws, reads still
    // give the old values.
    IniFileEdit edit(path_);
    edit.WriteString(section, key, value);
    edit.Commit();
    document_ = std::move(edit).Document();
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, IntToStr(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

// ---- IniFileEdit -------------------------------------------------------------------------

IniFileEdit::IniFileEdit(std::string path)
    : path_(std::move(path)) {
    std::string bytes;
    const ReadResult read = ReadWholeFile(path_, bytes);
    // A file that exists but cannot be read is never replaced: what it holds would be lost.
    readable_ = read != ReadResult::Failed;
    // A missing file leaves the document empty but readable_ true, so Commit can create it.
    if (read == ReadResult::Ok) {
        document_ = IniDocument(bytes);
    }
}

void IniFileEdit::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    document_.Set(section, key, value);
}

void IniFileEdit::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, IntToStr(value));
}

void IniFileEdit::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFileEdit::Commit() {
    if (!readable_) {
        throw WriteError("Unable to write to " + path_);
    }
    const std::string text = document_.Text();
    // The limit applies to the CR LF form, so a file with LF line ends that was just small enough
    // to read can be too large to write.
    if (text.size() > kMaxIniFileBytes) {
        throw WriteError("Unable to write to " + path_);
    }
    ReplaceFile(path_, text);
}

} // namespace sonivel
