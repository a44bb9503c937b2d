// The deflate encoder's view of its input: a buffer holding the history window
// plus read-ahead, a hash table of 3-byte prefixes with chains through earlier
// positions, and the longest-match search.  The window also keeps the
// checksum of everything read, reports progress, and re-reads input bytes by
// offset for stored blocks.
//
// Positions are input offsets counted from the first byte read.  The heads
// hold them as 32-bit values biased by posBase_ plus 65,537, so that 0 means
// "none", is always older than the window's start, and lies more than 65,535
// behind any position.  The chain link of
// position p lives at index p and the window mask for as long as p is inside
// the window.  It holds the low 16 bits of the previous position of the same
// hash, so that the walk finds the next link's index in one step; the
// distance back is p less the link, modulo 65,536, and a link equal to p's own
// low bits (a step of 0) stands for a step beyond 65,535, which leaves the
// window anyway.  The positions are rebased by multiples of 65,536 only, so
// the low bits stay valid.
// Only links of inserted positions are ever followed, so the chains need no
// clearing, and the buffer is sized to the input when that is small: a small
// entry touches only the few pages it uses.
//
// A long search spends its time waiting for each link, whose load depends on
// the one before.  From kPairedChainLength candidates up the window keeps a
// second link per position, the link of the position its own link leads to,
// so that a walk has the links of two steps on their way at once; the two
// lie side by side, in one cache line.  A position's second link is copied
// when the position is inserted, from the previous position's link, which
// stays unchanged for as long as that position is inside the window.
//
// The buffer, heads and chains are a workspace's: the caller's, kept across
// calls, or the window's own.  A kept workspace's heads still hold the last
// call's positions; this call's are stored above them (posBase_ below zero),
// so the old ones are older than the window's start and never followed.
#pragma once

#include <algorithm>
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
    static constexpr int32_t kPairedChainLength = 128;

    TAbDfInputWindow(TStream& source, int32_t inputSize, int32_t windowSize, int32_t chainLength, bool deflate64,
                     bool useCrc32, TAbCodecProgressEvent onProgress, TAbDeflateWorkspace* workspace = nullptr);
    ~TAbDfInputWindow();
    TAbDfInputWindow(const TAbDfInputWindow&) = delete;
    TAbDfInputWindow& operator=(const TAbDfInputWindow&) = delete;

    // The buffers in use: the caller's workspace, or the window's own.
    TAbDeflateWorkspace& Workspace() { return workspace_; }

    // Searches at the current position for a match longer than pendingLength
    // (inserting the position into the hash first).  Returns whether one was
    // found; match always receives the byte at the current position.
    bool FindLongestMatch(int32_t goodEnoughLength, TAbDfMatch& match, int32_t pendingLength) {
        return paired_ ? FindLongestMatch<true>(goodEnoughLength, match, pendingLength)
                       : FindLongestMatch<false>(goodEnoughLength, match, pendingLength);
    }
    // The same for a caller that has chosen the walk by PairedLinks, so that
    // its loop holds one kind only.
    template <bool kPaired>
    bool FindLongestMatch(int32_t goodEnoughLength, TAbDfMatch& match, int32_t pendingLength);
    // Moves on by count bytes, inserting hashCount positions (count, or
    // count - 1 when the current one is in already).
    void Advance(int32_t count, int32_t hashCount) {
        if (paired_)
            Advance<true>(count, hashCount);
        else
            Advance<false>(count, hashCount);
    }
    template <bool kPaired>
    void Advance(int32_t count, int32_t hashCount);
    // Whether the chains hold a second link per position.
    bool PairedLinks() const { return paired_; }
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
    static constexpr uint32_t kStoredBias = 65537;
    uint32_t Stored(int64_t offset) const { return static_cast<uint32_t>(offset - posBase_ + kStoredBias); }
    // The link stored for a position: the low bits of the previous one, or
    // its own when there is none within reach (none included).
    static uint16_t Link(uint32_t stored, uint32_t previous) {
        return static_cast<uint16_t>((stored - previous <= 0xFFFF ? previous : stored) - 1);
    }
    // The second link stored for a position: the previous one's link while
    // that one is inside a window's reach (only then is it followed), else
    // the position's own low bits, the end of a chain.  The bytes are copied
    // either way, which spares a branch that random data mispredicts; they
    // are taken as a link only when they are one.
    static uint16_t PairLink(const uint16_t* pairedChains, uint32_t mask, uint32_t stored, uint32_t previous) {
        uint16_t link;
        std::memcpy(&link, &pairedChains[2 * ((previous - 1) & mask)], sizeof link);
        return stored - previous <= mask ? link : static_cast<uint16_t>(stored - 1);
    }
    // Inserts the position and returns the head it replaced.
    template <bool kPaired>
    uint32_t InsertPosition(int64_t index) {
        hashIndex_ = ((hashIndex_ << 5) ^ buffer_[index + 2]) & kHashMask;
        const uint32_t stored = Stored(bufferOffset_ + index);
        const uint32_t previous = heads_[hashIndex_];
        const uint32_t slot = (stored - 1) & windowMask_;
        uint16_t* chains = chains_.get();
        if constexpr (kPaired) {
            chains[2 * slot + 1] = PairLink(chains, windowMask_, stored, previous);
            chains[2 * slot] = Link(stored, previous);
        } else {
            chains[slot] = Link(stored, previous);
        }
        heads_[hashIndex_] = stored;
        return previous;
    }
    template <bool kPaired>
    void InsertRange(int64_t first, int32_t count);
    void Slide();
    void ReadMore();
    void Progress(int32_t count) {
        bytesConsumed_ += count;
        if ((bytesConsumed_ & 4095) == 0 && onProgress_) ReportProgress();
    }
    void ReportProgress();
    void TakeHeads();

    // An array of the workspace, used as the array itself.
    template <class T>
    class ArrayRef {
    public:
        void reset(T* p) { p_ = p; }
        T* get() const { return p_; }
        T* data() const { return p_; }
        T& operator[](size_t i) const { return p_[i]; }

    private:
        T* p_ = nullptr;
    };

    TAbDeflateWorkspace ownWorkspace_;
    TAbDeflateWorkspace& workspace_;
    TStream& source_;
    int64_t sourceStart_;
    int32_t inputSize_;
    int32_t windowSize_;
    uint32_t windowMask_;
    int32_t chainLength_;
    int32_t maxMatchLength_;
    TAbDfChecksum checksum_;
    TAbCodecProgressEvent onProgress_;
    ArrayRef<uint8_t> buffer_;
    int64_t bufferSize_;     // usable bytes; the block has a little slack beyond
    int64_t fullSize_;       // usable bytes of a buffer sized for any input
    int64_t start_ = 0;      // buffer index of the oldest position in the window
    int64_t current_ = 0;    // buffer index of the next byte to code
    int64_t lookaheadEnd_ = 0;
    int64_t bufferOffset_ = 0;  // input offset of buffer_[0]
    int64_t posBase_ = 0;       // bias of the stored positions, a multiple of 65,536
    bool windowFull_ = false;
    bool moreInput_ = true;
    uint32_t hashIndex_ = 0;
    ArrayRef<uint32_t> heads_;
    ArrayRef<uint16_t> chains_;
    bool paired_ = false;  // each chain slot holds a position's link and its second link
    int64_t bytesConsumed_ = 0;
};

// The search and the insertion run at every position of the input: they are
// defined here so that the encoder's loop compiles them inline.

namespace dfinw {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint32_t kFirstThree = 0xFFFFFF00u;  // the first three bytes of a Load32
#else
constexpr uint32_t kFirstThree = 0x00FFFFFFu;
#endif

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A hint only: asks for the line ahead of its use and changes nothing else.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Number of equal bytes at a and b, at most limit.
inline int32_t CommonLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
    int32_t n = 0;
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (limit - n >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) return n + (__builtin_ctzll(diff) >> 3);
        n += 8;
    }
#endif
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace dfinw

template <bool kPaired>
inline bool TAbDfInputWindow::FindLongestMatch(int32_t goodEnoughLength, TAbDfMatch& match, int32_t pendingLength) {
    using dfinw::Load32;
    using dfinw::Load64;
    uint32_t candidate = InsertPosition<kPaired>(current_);
    const uint8_t* data = buffer_.get();
    const uint8_t* scan = data + current_;
    // The head that the next position will read lies in a table too large
    // for the first-level cache; the walk below hides the time its line takes
    // to come.  (The byte after the three may be the zeroed slack.)
    dfinw::Prefetch(&heads_[((hashIndex_ << 5) ^ scan[3]) & kHashMask]);
    match.Literal = *scan;

    const int32_t maxLen = static_cast<int32_t>(std::min<int64_t>(lookaheadEnd_ - current_, maxMatchLength_));
    const int32_t good = std::min(goodEnoughLength, maxLen);
    // Nothing can be longer than what is left (which also covers a pending
    // match longer than that).
    if (pendingLength >= maxLen || maxLen < 3) return false;
    int32_t best = pendingLength != 0 ? pendingLength : 2;
    int32_t budget = best < good ? chainLength_ : chainLength_ / 4;

    // The walk keeps a candidate as its age: how far it lies past the
    // oldest position of the window.  The window check and the step check
    // then become one comparison, and the candidate's bytes lie at the
    // window's start plus its age.
    const uint32_t oldest = Stored(bufferOffset_ + start_);
    const uint8_t* const windowStart = data + start_;
    const uint32_t currentAge = static_cast<uint32_t>(current_ - start_);
    int32_t distance = 0;

    // Only a candidate whose bytes 0 to best all equal the current ones can
    // be longer than best.  Its first four bytes and the four or eight bytes
    // ending at offset best reject nearly all others at once; the comparison
    // of the rest starts at offset 3.
    const uint32_t head = Load32(scan);
    uint32_t tail32 = 0;
    uint64_t tail64 = 0;
    auto takeTail = [&] {
        if (best >= 7)
            tail64 = Load64(scan + best - 7);
        else if (best >= 3)
            tail32 = Load32(scan + best - 3);
    };
    takeTail();

    if (candidate < oldest) return false;
    const uint16_t* chains = chains_.get();
    const uint32_t mask = windowMask_;
    // The link's low bits are those of the previous position less one, so
    // the step back is the age plus this, less the link, modulo 65,536.
    const uint32_t ageToLinkBits = oldest - 1;
    uint32_t age = candidate - oldest;
    // The next link's index comes straight from the link, which keeps the
    // chain of dependent loads short; the age follows beside it.
    uint32_t linkIndex = (candidate - 1) & mask;
    // Compares the candidate at age; true when the walk ends with it.
    auto visit = [&](uint32_t candidateAge) {
        const uint8_t* m = windowStart + candidateAge;
        bool fits;
        if (best >= 7)
            fits = Load64(m + best - 7) == tail64 && Load32(m) == head;
        else if (best >= 3)
            fits = Load32(m + best - 3) == tail32 && Load32(m) == head;
        else
            fits = ((Load32(m) ^ head) & dfinw::kFirstThree) == 0;
        if (fits) {
            const int32_t len = 3 + dfinw::CommonLength(scan + 3, m + 3, maxLen - 3);
            if (len > best) {
                best = len;
                distance = static_cast<int32_t>(currentAge - candidateAge);
                if (best >= good) return true;
                takeTail();
            }
        }
        return false;
    };
    // Moves age on along link; false when the walk ends instead.
    // A step of 0 stands for one beyond 65,535; any step longer than the
    // age leaves the window (or, after the positions were rebased, would
    // pass the first stored position): one unsigned comparison catches
    // all of them.  The oldest position of a full window is a whole
    // window behind and shares its link with the current one, which the
    // insertion above has just overwritten; any step from there leaves
    // the window, so the walk ends there too.
    auto follow = [&](uint32_t link) {
        const uint32_t step = (age + ageToLinkBits - link) & 0xFFFF;
        if (--budget <= 0 || step - 1 >= age) return false;
        age -= step;
        return true;
    };
    if constexpr (!kPaired) {
        for (;;) {
            const uint32_t link = chains[linkIndex];
            if (visit(age) || !follow(link)) break;
            linkIndex = link & mask;
        }
    } else {
        // The link of the candidate after the next one is loaded while this
        // one is compared: each load waits on one made a step earlier.
        uint32_t link = chains[2 * linkIndex];
        uint32_t nextLink = chains[2 * linkIndex + 1];
        for (;;) {
            if (visit(age) || !follow(link)) break;
            const uint32_t afterNext = chains[2 * (link & mask) + 1];
            link = nextLink;
            nextLink = afterNext;
        }
    }
    if (best >= 3 && best > pendingLength) {
        match.Length = best;
        match.Distance = distance;
        return true;
    }
    return false;
}

template <bool kPaired>
inline void TAbDfInputWindow::InsertRange(int64_t first, int32_t count) {
    // InsertPosition over a run, with the state in locals: the stores into
    // the tables would otherwise force the members to be reloaded each time.
    const uint8_t* data = buffer_.get();
    uint32_t* heads = heads_.data();
    uint16_t* chains = chains_.get();
    const uint32_t mask = windowMask_;
    uint32_t index = hashIndex_;
    uint32_t stored = Stored(bufferOffset_ + first);
    const int64_t end = first + count;
    for (int64_t p = first; p < end; ++p, ++stored) {
        index = ((index << 5) ^ data[p + 2]) & kHashMask;
        const uint32_t previous = heads[index];
        const uint32_t slot = (stored - 1) & mask;
        if constexpr (kPaired) {
            chains[2 * slot + 1] = PairLink(chains, mask, stored, previous);
            chains[2 * slot] = Link(stored, previous);
        } else {
            chains[slot] = Link(stored, previous);
        }
        heads[index] = stored;
    }
    hashIndex_ = index;
}

template <bool kPaired>
inline void TAbDfInputWindow::Advance(int32_t count, int32_t hashCount) {
    AbDfAssert(lookaheadEnd_ - current_ >= count, "TAbDfInputWindow.Advance: seem to be advancing into the unknown");
    AbDfAssert(hashCount == count || hashCount == count - 1, "TAbDfInputWindow.Advance: the parameters are plain wrong");
    InsertRange<kPaired>(hashCount == count ? current_ : current_ + 1, hashCount);
    current_ += count;
    if (windowFull_) {
        start_ += count;
        if (moreInput_ && start_ >= kSlideAmount) Slide();
    } else if (current_ - start_ >= windowSize_) {
        windowFull_ = true;
        start_ = current_ - windowSize_;
    }
    Progress(count);
    if (start_ >= kSlideAmount) Slide();
}

}  // namespace kq
