// The deflate encoder's view of its input: a buffer holding the history window
// plus read-ahead, a hash table of 3-byte prefixes with chains through earlier
// positions, and the longest-match search.  The window also keeps the
// checksum of everything read, reports progress, and re-reads input bytes by
// offset for stored blocks.
//
// Positions are input offsets counted from the first byte read.  The heads
// hold them as 32-bit values biased by posBase_ plus one, so that 0 means
// "none" and is always older than the window's start.  The chain link of
// position p lives at index p and the window mask for as long as p is inside
// the window, as a 16-bit step back to the previous position of the same
// hash; 0 stands for a step beyond 65,535, which leaves the window anyway.
// Only links of inserted positions are ever followed, so the chains need no
// clearing, and the buffer is sized to the input when that is small: a small
// entry touches only the few pages it uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate/AbDfBase.h"
#include "rtl/Classes.h"

namespace kq {

struct TAbDfMatch {
    int32_t Length = 0;
    int32_t Distance = 0;
    uint8_t Literal = 0;  // the byte at the search position
};

class TAbDfInputWindow {
public:
    static constexpr int kHashBits = 14;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kHashMask = kHashSize - 1;
    // The window slides once start has moved this far into the buffer.  The
    // slide moves the whole history, so sliding rarely keeps its cost small;
    // since positions are input offsets and the read-ahead never falls below
    // the longest match, when it happens changes no output.
    static constexpr int32_t kSlideAmount = 65536;
    static constexpr size_t kSlack = 16;

    TAbDfInputWindow(TStream& source, int32_t inputSize, int32_t windowSize, int32_t chainLength, bool deflate64,
                     bool useCrc32, TAbCodecProgressEvent onProgress);

    // Searches at the current position for a match longer than pendingLength
    // (inserting the position into the hash first).  Returns whether one was
    // found; match always receives the byte at the current position.
    bool FindLongestMatch(int32_t goodEnoughLength, TAbDfMatch& match, int32_t pendingLength);
    // Moves on by count bytes, inserting hashCount positions (count, or
    // count - 1 when the current one is in already).
    void Advance(int32_t count, int32_t hashCount);
    // Moves on by one byte without inserting it (the search did).
    void AdvanceOne() {
        ++current_;
        if (windowFull_) {
            ++start_;
            if (moreInput_ && start_ >= kSlideAmount) Slide();
        } else if (current_ - start_ == windowSize_) {
            windowFull_ = true;
        }
        Progress(1);
    }
    // The byte at the current position; moves on without any bookkeeping.
    uint8_t NextByte() { return buffer_[current_++]; }
    uint8_t CurrentByte() const { return buffer_[current_]; }
    int LookAheadCount() const {
        const int64_t n = lookaheadEnd_ - current_;
        return n < 3 ? static_cast<int>(n) : 3;
    }
    int64_t Position() const { return bufferOffset_ + current_; }
    uint32_t Checksum() const { return checksum_.Final(); }
    void SetChainLength(int32_t chainLength) { chainLength_ = chainLength; }
    int32_t ChainLength() const { return chainLength_; }
    // Reads count input bytes starting at the input offset from the source
    // again (relative to where the source stood when the window was made),
    // then puts the source back.
    void ReadSourceBytes(void* buffer, int32_t count, int64_t offset);

private:
    uint32_t Stored(int64_t offset) const { return static_cast<uint32_t>(offset - posBase_ + 1); }
    static uint16_t Link(uint32_t stored, uint32_t previous) {
        const uint32_t step = stored - previous;
        return previous != 0 && step <= 0xFFFF ? static_cast<uint16_t>(step) : 0;
    }
    // Inserts the position and returns the head it replaced.
    uint32_t InsertPosition(int64_t index) {
        hashIndex_ = ((hashIndex_ << 5) ^ buffer_[index + 2]) & kHashMask;
        const uint32_t stored = Stored(bufferOffset_ + index);
        const uint32_t previous = heads_[hashIndex_];
        chains_[(stored - 1) & windowMask_] = Link(stored, previous);
        heads_[hashIndex_] = stored;
        return previous;
    }
    void InsertRange(int64_t first, int32_t count);
    void Slide();
    void ReadMore();
    void Progress(int32_t count) {
        bytesConsumed_ += count;
        if ((bytesConsumed_ & 4095) == 0 && onProgress_) ReportProgress();
    }
    void ReportProgress();

    TStream& source_;
    int64_t sourceStart_;
    int32_t inputSize_;
    int32_t windowSize_;
    uint32_t windowMask_;
    int32_t chainLength_;
    int32_t maxMatchLength_;
    TAbDfChecksum checksum_;
    TAbCodecProgressEvent onProgress_;
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t bufferSize_;     // usable bytes; the block has a little slack beyond
    int64_t fullSize_;       // usable bytes of a buffer sized for any input
    int64_t start_ = 0;      // buffer index of the oldest position in the window
    int64_t current_ = 0;    // buffer index of the next byte to code
    int64_t lookaheadEnd_ = 0;
    int64_t bufferOffset_ = 0;  // input offset of buffer_[0]
    int64_t posBase_ = 0;       // bias of the stored positions, a multiple of the window size
    bool windowFull_ = false;
    bool moreInput_ = true;
    uint32_t hashIndex_ = 0;
    std::vector<uint32_t> heads_;
    std::unique_ptr<uint16_t[]> chains_;
    int64_t bytesConsumed_ = 0;
};

}  // namespace kq
