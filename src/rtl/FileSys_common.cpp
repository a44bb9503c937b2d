// The parts of the file layer that are the same on every OS.
#include "rtl/FileSys.h"

namespace kq {

// The stream keeps its own position and size: a seek only marks the OS
// pointer stale, and the size is asked of the OS once.
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = position_;
    if (origin == soEnd) {
        base = GetSize();
        if (base < 0) return -1;
    }
    const int64_t target = base + offset;
    if (target < 0) return -1;
    if (target != position_) {
        position_ = target;
        osPositionStale_ = true;
    }
    return position_;
}

int64_t TFileStream::GetSize() {
    if (size_ < 0) size_ = QuerySize();
    return size_;
}


namespace {

unsigned char Fold(unsigned char c) {
    const std::string s(1, static_cast<char>(c));
    return static_cast<unsigned char>(UpperCase(s)[0]);
}

bool MatchFrom(const std::string& name, size_t n, const std::string& mask, size_t m) {
    while (m < mask.size()) {
        const char c = mask[m];
        if (c == '*') {
            while (m < mask.size() && mask[m] == '*') ++m;
            if (m == mask.size()) return true;
            for (size_t k = n; k <= name.size(); ++k)
                if (MatchFrom(name, k, mask, m)) return true;
            return false;
        }
        if (n >= name.size()) {
            // Windows lets a trailing "." or "?" match nothing ("name.*" matches "name").
            if (c == '.' || c == '?') {
                ++m;
                continue;
            }
            return false;
        }
        if (c != '?' && Fold(static_cast<unsigned char>(c)) != Fold(static_cast<unsigned char>(name[n])))
            return false;
        ++n;
        ++m;
    }
    return n == name.size();
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*.*" || mask == "*") return true;
    return MatchFrom(name, 0, mask, 0);
}

[[noreturn]] void RaiseLastOSError(const std::string& context) {
    const int code = GetLastOSError();
    std::string text = SysErrorMessage(code);
    if (!context.empty()) text = context + ": " + text;
    throw EInOutError(text, code);
}

}  // namespace kq
