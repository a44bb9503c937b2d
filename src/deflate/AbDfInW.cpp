#include "deflate/AbDfInW.h"

#include <algorithm>

namespace kq {

namespace {

inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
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

}  // namespace

TAbDfInputWindow::TAbDfInputWindow(TStream& source, int32_t inputSize, int32_t windowSize, int32_t chainLength,
                                   bool deflate64, bool useCrc32, TAbCodecProgressEvent onProgress)
    : source_(source),
      sourceStart_(source.Position()),
      inputSize_(inputSize),
      windowSize_(windowSize),
      windowMask_(static_cast<uint32_t>(windowSize - 1)),
      chainLength_(chainLength),
      maxMatchLength_(deflate64 ? 65536 : 258),
      checksum_(useCrc32),
      onProgress_(std::move(onProgress)) {
    AbDfAssert(windowSize >= 2 && windowSize <= 65536 && (windowSize & (windowSize - 1)) == 0,
               "TAbDfInputWindow.Create: the window size must be a power of two up to 65536");
    fullSize_ = int64_t(windowSize_) + kSlideAmount + maxMatchLength_;
    // An input that fits gets a buffer of its size and one byte more, so that
    // the read that finds its end has room to run.
    const int64_t size = source.Size();
    bufferSize_ = size >= sourceStart_ ? std::min(fullSize_, size - sourceStart_ + 1) : fullSize_;
    // A little slack beyond the usable bytes: the quick-reject test and the
    // hashing of the last two positions may look one or two bytes past the
    // end of the input (ReadMore zeroes them).
    buffer_.reset(new uint8_t[static_cast<size_t>(bufferSize_) + kSlack]);
    heads_.assign(kHashSize, 0);
    chains_.reset(new uint16_t[static_cast<size_t>(windowSize_)]);
    ReadMore();
    if (lookaheadEnd_ >= 2) hashIndex_ = ((uint32_t(buffer_[0]) << 5) ^ buffer_[1]) & kHashMask;
}

void TAbDfInputWindow::ReadMore() {
    // A source may deliver less than asked before its end; only a read that
    // returns nothing ends the input.
    while (moreInput_) {
        if (lookaheadEnd_ == bufferSize_) {
            // A source longer than its size said: take the buffer for any input.
            if (bufferSize_ == fullSize_) break;
            std::unique_ptr<uint8_t[]> larger(new uint8_t[static_cast<size_t>(fullSize_) + kSlack]);
            std::memcpy(larger.get(), buffer_.get(), static_cast<size_t>(lookaheadEnd_));
            buffer_ = std::move(larger);
            bufferSize_ = fullSize_;
        }
        const int64_t room = bufferSize_ - lookaheadEnd_;
        const int32_t got = source_.Read(&buffer_[static_cast<size_t>(lookaheadEnd_)],
                                         static_cast<int32_t>(std::min<int64_t>(room, 0x7FFFFFFF)));
        if (got <= 0) {
            moreInput_ = false;
            break;
        }
        checksum_.Update(&buffer_[static_cast<size_t>(lookaheadEnd_)], static_cast<size_t>(got));
        lookaheadEnd_ += got;
    }
    std::memset(&buffer_[static_cast<size_t>(lookaheadEnd_)], 0, kSlack);
}

void TAbDfInputWindow::Slide() {
    if (start_ == 0) return;
    std::memmove(buffer_.get(), buffer_.get() + start_, static_cast<size_t>(lookaheadEnd_ - start_));
    bufferOffset_ += start_;
    current_ -= start_;
    lookaheadEnd_ -= start_;
    start_ = 0;
    // Keep the stored positions far from 32-bit overflow: rebase them now and
    // then, dropping the ones older than the window.
    const int64_t age = bufferOffset_ - posBase_;
    if (age > 0x40000000) {
        const uint32_t delta = static_cast<uint32_t>(age / windowSize_ * windowSize_);
        auto rebase = [delta](uint32_t& v) { v = v > delta ? v - delta : 0; };
        std::for_each(heads_.begin(), heads_.end(), rebase);
        posBase_ += delta;
    }
    ReadMore();
}

void TAbDfInputWindow::ReportProgress() { onProgress_(AbPercentDone(bytesConsumed_, inputSize_)); }

bool TAbDfInputWindow::FindLongestMatch(int32_t goodEnoughLength, TAbDfMatch& match, int32_t pendingLength) {
    uint32_t candidate = InsertPosition(current_);
    const uint32_t currentStored = Stored(Position());
    const uint8_t* data = buffer_.get();
    match.Literal = data[current_];

    const int32_t maxLen = static_cast<int32_t>(std::min<int64_t>(lookaheadEnd_ - current_, maxMatchLength_));
    const int32_t good = std::min(goodEnoughLength, maxLen);
    if (pendingLength > maxLen) return false;
    int32_t best = pendingLength != 0 ? pendingLength : 2;
    int32_t budget = best < good ? chainLength_ : chainLength_ / 4;

    const uint8_t* scan = data + current_;
    // A candidate of stored value v lies at buffer index v + bias.
    const int64_t bias = posBase_ - 1 - bufferOffset_;
    const uint16_t first = Load16(scan);
    uint16_t last = Load16(scan + best - 1);
    const uint32_t oldest = Stored(bufferOffset_ + start_);
    // The position a whole window behind shares its link with the current
    // one, which the insertion above has just overwritten: the walk ends there.
    const uint32_t wrapped = currentStored - static_cast<uint32_t>(windowSize_);
    int32_t distance = 0;

    const uint16_t* chains = chains_.get();
    const uint32_t mask = windowMask_;
    while (candidate >= oldest) {
        // The next link is loaded (and its bytes fetched) while this
        // candidate is compared.
        const uint16_t step = chains[(candidate - 1) & mask];
        const uint32_t next = step != 0 ? candidate - step : 0;
        const uint8_t* m = data + (int64_t(candidate) + bias);
#if defined(__GNUC__)
        if (next >= oldest) __builtin_prefetch(data + (int64_t(next) + bias + best - 1));
#endif
        // The pair at the end of the best match so far rejects most
        // candidates; the first two bytes confirm the rest.
        if (Load16(m + best - 1) == last && Load16(m) == first) {
            const int32_t len = 2 + CommonLength(scan + 2, m + 2, maxLen - 2);
            if (len > best) {
                best = len;
                distance = static_cast<int32_t>(currentStored - candidate);
                if (best >= good) break;
                last = Load16(scan + best - 1);
            }
        }
        if (--budget <= 0 || candidate == wrapped) break;
        candidate = next;
    }
    if (best >= 3 && best > pendingLength) {
        match.Length = best;
        match.Distance = distance;
        return true;
    }
    return false;
}

void TAbDfInputWindow::InsertRange(int64_t first, int32_t count) {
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
        chains[(stored - 1) & mask] = Link(stored, heads[index]);
        heads[index] = stored;
    }
    hashIndex_ = index;
}

void TAbDfInputWindow::Advance(int32_t count, int32_t hashCount) {
    AbDfAssert(lookaheadEnd_ - current_ >= count, "TAbDfInputWindow.Advance: seem to be advancing into the unknown");
    AbDfAssert(hashCount == count || hashCount == count - 1, "TAbDfInputWindow.Advance: the parameters are plain wrong");
    InsertRange(hashCount == count ? current_ : current_ + 1, hashCount);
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

void TAbDfInputWindow::ReadSourceBytes(void* buffer, int32_t count, int64_t offset) {
    const int64_t saved = source_.Position();
    source_.Seek(sourceStart_ + offset, soBeginning);
    source_.ReadBuffer(buffer, count);
    source_.Seek(saved, soBeginning);
}

}  // namespace kq
