// The codec's parameter block, its exceptions, the two running checksums and
// the node pool of the code-length generator, and the workspace of buffers a
// caller may keep for many deflate calls.  Every deflate and inflate call
// is steered by one TAbDeflateHelper; the entry points themselves live in
// AbDfEnc (Deflate) and AbDfDec (Inflate).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace kq {

class TAbDeflateWorkspace;

// Bits of TAbDeflateHelper::Options.
constexpr int32_t dfc_CanUseStored = 0x01;
constexpr int32_t dfc_CanUseStatic = 0x02;
constexpr int32_t dfc_CanUseDynamic = 0x04;
constexpr int32_t dfc_UseLazyMatch = 0x08;
constexpr int32_t dfc_UseDeflate64 = 0x10;
constexpr int32_t dfc_UseAdler32 = 0x20;
constexpr int32_t dfc_TestOnly = 0x40000000;

// Progress in percent, 0 to 100.
using TAbCodecProgressEvent = std::function<void(int percent)>;

// done * 100 / total, rounded to the nearest integer with ties to even.
int AbPercentDone(int64_t done, int64_t total);

// Raises EAssertionFailed with the text when the condition fails.  Used for the
// codec's preconditions: programming errors, never reached from data.
inline void AbDfAssert(bool condition, const char* text) {
    if (!condition) throw EAssertionFailed(text);
}

class TAbDfInflateWorkspace;

class TAbDeflateHelper {
public:
    TAbDeflateHelper() = default;

    // Copies every setting; leaves CompressedSize and UncompressedSize alone.
    void CopySettingsFrom(const TAbDeflateHelper& other);

    int32_t GoodEnoughLength() const { return goodEnoughLength_; }
    int32_t MaxChainLength() const { return maxChainLength_; }
    uint32_t HeaderCheck() const { return headerCheck_; }
    int32_t LazyMatchLimit() const { return lazyMatchLimit_; }
    const TAbCodecProgressEvent& OnPercentDone() const { return onPercentDone_; }
    int32_t Options() const { return options_; }
    const std::string& Passphrase() const { return passphrase_; }
    int32_t WindowSize() const { return windowSize_; }
    char OptionLetter() const { return optionLetter_; }

    // A value below 4 becomes 4 (-1, unlimited, stays); a changed value turns
    // the option letter into '?'.
    void SetGoodEnoughLength(int32_t value);
    void SetMaxChainLength(int32_t value);
    void SetLazyMatchLimit(int32_t value);
    void SetOptions(int32_t value);
    // Applies an effort preset ('0', '2', 'f', 'n', 's', 'x', either case);
    // other letters are ignored.
    void SetOptionLetter(char letter);
    void SetHeaderCheck(uint32_t value) { headerCheck_ = value; }
    void SetOnPercentDone(TAbCodecProgressEvent event) { onPercentDone_ = std::move(event); }
    void SetPassphrase(const std::string& value) { passphrase_ = value; }
    void SetWindowSize(int32_t value) { windowSize_ = value; }
    // Buffers that Deflate takes instead of its own, kept by the caller from
    // one call to the next (null: Deflate allocates and frees its own).
    TAbDeflateWorkspace* Workspace() const { return workspace_; }
    void SetWorkspace(TAbDeflateWorkspace* workspace) { workspace_ = workspace; }

    // Written directly by callers.
    int32_t PartSize = 0;      // inflate stops after about this many bytes; 0: no limit
    int32_t InputSize = 0;     // progress denominator; -1: the source's size
    // Written back by Deflate and Inflate.
    int32_t CompressedSize = 0;
    int32_t UncompressedSize = 0;

    // Buffers Inflate keeps from one call to the next when a caller decodes
    // many streams in a row; null: the call takes its own.  Not a setting:
    // CopySettingsFrom leaves it alone.
    TAbDfInflateWorkspace* InflateWorkspace = nullptr;

private:
    int32_t goodEnoughLength_ = 8;
    int32_t maxChainLength_ = 32;
    uint32_t headerCheck_ = 0xFFFFFFFF;
    int32_t lazyMatchLimit_ = 16;
    TAbCodecProgressEvent onPercentDone_;
    int32_t options_ = 0x0F;
    std::string passphrase_;
    int32_t windowSize_ = 32768;
    char optionLetter_ = 'n';
    TAbDeflateWorkspace* workspace_ = nullptr;
};

// An array that keeps its storage for the next user: it only grows, and what
// it holds is undefined after a call that grows it.
template <class T>
class TAbDfBlock {
public:
    // Room for at least count items.
    T* Reserve(size_t count) {
        if (count > capacity_) {
            data_.reset();
            data_.reset(new T[count]);
            capacity_ = count;
        }
        return data_.get();
    }
    // Room for at least count items, the first kept of them unchanged.
    T* Grow(size_t count, size_t kept) {
        if (count > capacity_) {
            std::unique_ptr<T[]> larger(new T[count]);
            std::copy(data_.get(), data_.get() + kept, larger.get());
            data_ = std::move(larger);
            capacity_ = count;
        }
        return data_.get();
    }
    size_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<T[]> data_;
    size_t capacity_ = 0;
};

// The deflate encoder's large buffers (input window, hash heads, chains and
// token buffer), kept from one Deflate call to the next by a caller that
// compresses many entries, so that each entry does not allocate, fault in
// and free them afresh.  The output does not depend on what an earlier call
// left in them.  One workspace serves one call at a time.
class TAbDeflateWorkspace {
public:
    TAbDfBlock<uint8_t> Window;
    TAbDfBlock<uint32_t> Heads;
    TAbDfBlock<uint16_t> Chains;
    TAbDfBlock<uint32_t> Tokens;
    // Every position the heads hold from earlier calls is stored as a value
    // at most this one, so the next call's positions, stored from here up,
    // are all newer and the old ones never become candidates; the heads
    // need no clearing between calls.  0 with heads not yet cleared.
    uint32_t HeadsFloor = 0;
    bool HeadsCleared = false;
};

// Progress set-up of a codec call's private block: without an event nothing is
// reported (InputSize 0); an InputSize of -1 becomes the source's size.
void AbDfPrepareProgress(TAbDeflateHelper& helper, TStream& source);

// Codec exceptions: each carries a message text only.
class EAbAbortProgress : public Exception {
public:
    using Exception::Exception;
};
class EAbPartSizedInflate : public Exception {
public:
    EAbPartSizedInflate() : Exception("") {}
};
class EAbInflatePasswordError : public Exception {
public:
    EAbInflatePasswordError() : Exception("Inflate: stream is encrypted but passphrase is wrong") {}
};
// Raised inside the inflater; Inflate turns it into EAbInflateError.
class EAbInternalInflateError : public Exception {
public:
    using Exception::Exception;
};
// Raised inside the deflater; Deflate turns it into EAbDeflateError.
class EAbInternalDeflateError : public Exception {
public:
    using Exception::Exception;
};
class EAbInflateError : public Exception {
public:
    // Wraps the internal message into the text the user sees.
    explicit EAbInflateError(const std::string& internalMessage)
        : Exception("Archive engine inflate error, possibly a corrupted compressed stream. (Internal cause: " +
                    internalMessage + ")") {}
};
class EAbDeflateError : public Exception {
public:
    explicit EAbDeflateError(const std::string& internalMessage)
        : Exception("Archive engine deflate error. (Internal cause: " + internalMessage + ")") {}
};

// Adler-32 (RFC 1950) continued over count bytes; no start value is applied.
void UpdateAdler32(uint32_t& adler, const void* buffer, size_t count);
// CRC-32 continued over count bytes; the caller applies 0xFFFFFFFF at the
// start and the complement at the end.
void UpdateCrc32Buffer(uint32_t& crc, const void* buffer, size_t count);

// The running checksum of a codec call: CRC-32 (ZIP and gzip) or Adler-32.
class TAbDfChecksum {
public:
    explicit TAbDfChecksum(bool useCrc32) : useCrc32_(useCrc32), value_(useCrc32 ? 0xFFFFFFFFu : 1u) {}
    void Update(const void* buffer, size_t count) {
        if (useCrc32_)
            UpdateCrc32Buffer(value_, buffer, count);
        else
            UpdateAdler32(value_, buffer, count);
    }
    // The value a header stores: the complemented CRC-32, or the Adler-32.
    uint32_t Final() const { return useCrc32_ ? ~value_ : value_; }

private:
    bool useCrc32_;
    uint32_t value_;
};

// A pool of fixed-size nodes carved from 8 KB pages.  Nodes are never freed
// one by one: the pool frees every page when it goes.
class TAbNodeManager {
public:
    explicit TAbNodeManager(size_t nodeSize);
    ~TAbNodeManager();
    TAbNodeManager(const TAbNodeManager&) = delete;
    TAbNodeManager& operator=(const TAbNodeManager&) = delete;

    void* AllocNode();
    size_t NodeSize() const { return nodeSize_; }
    size_t NodesPerPage() const { return nodesPerPage_; }
    size_t PageSize() const { return pageSize_; }

private:
    // Pages and free nodes are linked through a pointer at their start; the
    // page's first pointer-sized slot is the link, the nodes follow it.
    size_t nodeSize_;
    size_t nodesPerPage_;
    size_t pageSize_;
    void* freeList_ = nullptr;
    void* pageList_ = nullptr;
};

}  // namespace kq
