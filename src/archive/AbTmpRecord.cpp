/*
 * Helpers for the line-based text of records. A record is written in one piece and then flushed.
 * Lines are split on '\n'. A file identity is written as four decimal numbers and parsed back with
 * a check for overflow.
 */
#include "archive/AbTmpRecord.h"

#include "archive/AbCopyBytes.h"
#include "archive/AbTmpFile.h"
#include "rtl/SysUtils.h"

namespace kq {
namespace tmprecord {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Empty text gives no lines, and text without a final '\n' loses its last piece.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void WriteRecord(TAbTemporaryFile& record, const std::string& text) {
    TFileStream& file = record.File();
    // A short write raises EInOutError with the stream's last write error, and nothing is flushed.
    if (file.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
        throw EInOutError(WriteFailureText(file), file.LastWriteError());
    file.Flush();
}

std::string IdentityText(const TFileIdentity& identity) {
    return std::to_string(identity.volume) + " " + std::to_string(identity.index) + " " +
           std::to_string(identity.size) + " " + std::to_string(identity.writeTime);
}

bool NextNumber(const std::string& line, size_t& at, unsigned base, uint64_t& value) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    const size_t start = at;
    // at moves on before the field is checked, so a bad or empty field (two blanks in a row) still
    // uses up its text.
    at = end == line.size() ? end : end + 1;
    if (end == start) return false;
    value = 0;
    for (size_t i = start; i < end; ++i) {
        const char c = line[i];
        // Any other character maps to base, which the test below refuses.
        const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                               : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                      : base;
        // value * base + digit fits exactly when value is at most (UINT64_MAX - digit) / base.
        if (digit >= base || value > (UINT64_MAX - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

bool ParseIdentity(const std::string& line, size_t& at, TFileIdentity& identity) {
    uint64_t fields[4];
    // The fields are parsed into a local array first, so identity is changed only when all four
    // parse.
    for (uint64_t& field : fields)
        if (!NextNumber(line, at, 10, field)) return false;
    identity.known = true;
    identity.volume = fields[0];
    identity.index = fields[1];
    identity.size = static_cast<int64_t>(fields[2]);
    identity.writeTime = static_cast<int64_t>(fields[3]);
    return true;
}

}  // namespace tmprecord
}  // namespace kq
