#include "cli/response.hpp"

#include "cli/format.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sonivel::cli {

std::unique_ptr<ResponseDriver> MakeResponseDriver() {
    // The measuring engine is connected here.
    return nullptr;
}

namespace {

const ResponsePoint* FindPoint(const std::vector<ResponsePoint>& points, std::int32_t hz) {
    for (const ResponsePoint& point : points) {
        if (point.frequency == hz) {
            return &point;
        }
    }
    return nullptr;
}

std::string Db(long double value) {
    return FixedDot(value, 2);
}

std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

ToleranceVerdict CheckTolerance(const std::vector<ResponsePoint>& points, std::int32_t referenceHz,
                                double tolerance) {
    ToleranceVerdict verdict;
    const ResponsePoint* reference = FindPoint(points, referenceHz);
    if (reference == nullptr) {
        verdict.pass = false;
        return verdict;
    }
    verdict.referenceFound = true;
    const auto limit = static_cast<long double>(tolerance);
    for (const ResponsePoint& point : points) {
        const long double left = point.leftDb - reference->leftDb;
        const long double right = point.rightDb - reference->rightDb;
        if (std::fabs(left) > limit) {
            verdict.failures.push_back(std::to_string(point.frequency) + " Hz left: " + Db(left) +
                                       " dB");
        }
        if (std::fabs(right) > limit) {
            verdict.failures.push_back(std::to_string(point.frequency) + " Hz right: " + Db(right) +
                                       " dB");
        }
    }
    verdict.pass = verdict.failures.empty();
    return verdict;
}

std::string ResponseTable(const std::vector<ResponsePoint>& points) {
    std::string text = "Frequency Hz    Left dB   Right dB    L-R dB\n";
    for (const ResponsePoint& p : points) {
        text += PadLeft(std::to_string(p.frequency), 12) + PadLeft(Db(p.leftDb), 11) +
                PadLeft(Db(p.rightDb), 11) + PadLeft(Db(p.leftDb - p.rightDb), 10) + "\n";
    }
    return text;
}

std::string ResponseCsv(const std::vector<ResponsePoint>& points) {
    std::string text =
        "frequency_hz,left_db,right_db,left_minus_right_db,left_rms_db,right_rms_db\r\n";
    for (const ResponsePoint& p : points) {
        text += std::to_string(p.frequency) + "," + Db(p.leftDb) + "," + Db(p.rightDb) + "," +
                Db(p.leftDb - p.rightDb) + "," + Db(p.leftRmsDb) + "," + Db(p.rightRmsDb) + "\r\n";
    }
    return text;
}

std::string ResponseJson(const std::vector<ResponsePoint>& points, std::int32_t referenceHz,
                         const std::optional<ToleranceVerdict>& verdict) {
    std::string text = "{\"reference_hz\":" + std::to_string(referenceHz) + ",\"points\":[";
    bool first = true;
    for (const ResponsePoint& p : points) {
        text += first ? "" : ",";
        first = false;
        text += "{\"frequency_hz\":" + std::to_string(p.frequency) +
                ",\"left_db\":" + Db(p.leftDb) + ",\"right_db\":" + Db(p.rightDb) +
                ",\"left_minus_right_db\":" + Db(p.leftDb - p.rightDb) +
                ",\"left_rms_db\":" + Db(p.leftRmsDb) + ",\"right_rms_db\":" + Db(p.rightRmsDb) +
                "}";
    }
    text += "]";
    if (verdict) {
        text += std::string(",\"pass\":") + (verdict->pass ? "true" : "false");
    }
    text += "}\n";
    return text;
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto failure = [&](const char* what) {
        const std::string reason = std::strerror(errno);
        return std::runtime_error("cannot " + std::string(what) + " " + path + ": " + reason);
    };
    if (fd < 0) {
        throw failure("write");
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const auto error = failure("write");
            ::close(fd);
            ::unlink(temporary.c_str());
            throw error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const auto error = failure("write");
        ::close(fd);
        ::unlink(temporary.c_str());
        throw error;
    }
    ::close(fd);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const auto error = failure("write");
        ::unlink(temporary.c_str());
        throw error;
    }
}

} // namespace sonivel::cli
