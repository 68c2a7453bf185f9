#include "settings/ini_file.hpp"

#include "platform/conversions.hpp"
#include "platform/errors.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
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
    const std::size_t close = line.find(']', i + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(i + 1, close - i - 1));
}

// ---- File access -------------------------------------------------------------------------

enum class ReadResult { Ok, Missing, Failed };

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and says whether the close succeeded.
    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads a whole regular file of at most kMaxIniFileBytes. Anything that is not a regular
// file (a folder, a pipe, a device) fails without blocking.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadResult::Failed;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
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

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::string TemporaryName(const std::string& folder, const std::string& base) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    // Short enough for any file-name limit whatever the settings file is called.
    const std::string stem = base.substr(0, 64);
    return folder + "/." + stem + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(seed ^ (counter.fetch_add(1) * 2654435761U));
}

// Replaces the file at `path` by `bytes` atomically. The file keeps its permission bits; a
// new file gets the usual ones (0666 less the umask). A symbolic link stays a link: its
// target is replaced.
void ReplaceFile(const std::string& path, std::string_view bytes) {
    const WriteError failure("Unable to write to " + path);
    std::string target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    bool exists = false;
    mode_t mode = 0;
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) ||
            ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            throw failure;
        }
        exists = true;
        mode = info.st_mode & 07777;
    }
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        throw failure;
    }

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryName(folder, base);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        throw failure;
    }
    Descriptor file(fd);
    const bool written = WriteAll(fd, bytes) && (!exists || ::fchmod(fd, mode) == 0) &&
                         ::fsync(fd) == 0 && file.Close();
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw failure;
    }
    // Make the rename itself durable; the new file is complete either way.
    Descriptor dir(
        ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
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
    const std::uint64_t limit = hex ? 0xFFFFFFFFU : (negative ? 0x80000000U : 0x7FFFFFFFU);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
        if (magnitude > limit) {
            return false;
        }
    }
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) {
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
    : text_(CrLfForm(text)) {
    Index();
}

std::size_t IniDocument::LineCount() const {
    return static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
}

void IniDocument::Index() {
    sections_.clear();
    Section* current = nullptr;
    const std::string_view text(text_);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find("\r\n", begin);
        if (end == std::string_view::npos) {
            end = text.size(); // cannot happen in the CR LF form; read safely all the same
        }
        const std::size_t next = std::min(end + 2, text.size());
        const std::string_view line = text.substr(begin, end - begin);
        if (const auto name = HeaderName(line)) {
            const auto [it, added] = sections_.try_emplace(Fold(*name), Section{next, {}});
            current = &it->second;
        } else if (const std::size_t equals = line.find('=');
                   equals != std::string_view::npos && current != nullptr) {
            current->keys.try_emplace(Fold(Trim(line.substr(0, equals))), Entry{begin, end});
            current->insertAt = next;
        }
        begin = next;
    }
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
    const std::string_view line = std::string_view(text_).substr(
        entry->second.begin, entry->second.end - entry->second.begin);
    std::string_view value = Trim(line.substr(line.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    // A line break cannot be part of a line: CR and LF are written as blanks.
    const auto oneLine = [](std::string_view text) {
        std::string line(text);
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        return line;
    };
    const std::string clean = oneLine(value);
    const std::string name = oneLine(section);
    const std::string newKey = oneLine(key);
    const Section* found = FindSection(Fold(Trim(section)));
    if (found == nullptr) {
        text_.append("[").append(name).append("]\r\n");
        text_.append(newKey).append("=").append(clean).append("\r\n");
    } else if (const auto entry = found->keys.find(Fold(Trim(key))); entry != found->keys.end()) {
        const auto [begin, end] = entry->second;
        const std::string_view line = std::string_view(text_).substr(begin, end - begin);
        const std::string replacement =
            std::string(Trim(line.substr(0, line.find('=')))) + "=" + clean;
        text_.replace(begin, end - begin, replacement);
    } else {
        text_.insert(found->insertAt, newKey + "=" + clean + "\r\n");
    }
    Index();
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
    return text && ParseIniInteger(*text, value) ? value != 0 : defaultValue;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string bytes;
    if (ReadWholeFile(path_, bytes) == ReadResult::Failed) {
        throw WriteError("Unable to write to " + path_);
    }
    IniDocument document(bytes);
    document.Set(section, key, value);
    const std::string& text = document.Text();
    if (text.size() > kMaxIniFileBytes) {
        throw WriteError("Unable to write to " + path_);
    }
    ReplaceFile(path_, text);
    document_ = std::move(document);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, IntToStr(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

} // namespace sonivel
