#include "deflate/AbDfInW.h"

#include <algorithm>

namespace kq {

TAbDfInputWindow::TAbDfInputWindow(TStream& source, int32_t inputSize, int32_t windowSize, int32_t chainLength,
                                   bool deflate64, bool useCrc32, TAbCodecProgressEvent onProgress,
                                   TAbDeflateWorkspace* workspace)
    : workspace_(workspace != nullptr ? *workspace : ownWorkspace_),
      source_(source),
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
    buffer_.reset(workspace_.Window.Reserve(static_cast<size_t>(bufferSize_) + kSlack));
    TakeHeads();
    paired_ = chainLength >= kPairedChainLength;
    chains_.reset(workspace_.Chains.Reserve(static_cast<size_t>(windowSize_) * (paired_ ? 2 : 1)));
    ReadMore();
    if (lookaheadEnd_ >= 2) hashIndex_ = ((uint32_t(buffer_[0]) << 5) ^ buffer_[1]) & kHashMask;
}

TAbDfInputWindow::~TAbDfInputWindow() {
    // Every position inserted lies before the end of the read-ahead; the next
    // call stores its positions above that, from a multiple of any window.
    const int64_t highest = bufferOffset_ + lookaheadEnd_ - posBase_ + 1;
    workspace_.HeadsFloor = static_cast<uint32_t>((highest + 65535) & ~int64_t(65535));
}

void TAbDfInputWindow::TakeHeads() {
    // The floor stays far below the point where the stored positions are
    // rebased; past it the heads are cleared and start from 0 again (after
    // half a gigabyte of input).
    constexpr uint32_t kHighestFloor = 0x20000000;
    uint32_t* heads = workspace_.Heads.Reserve(kHashSize);
    if (!workspace_.HeadsCleared || workspace_.HeadsFloor > kHighestFloor) {
        std::fill(heads, heads + kHashSize, 0u);
        workspace_.HeadsCleared = true;
        workspace_.HeadsFloor = 0;
    }
    heads_.reset(heads);
    posBase_ = -int64_t(workspace_.HeadsFloor);
}

void TAbDfInputWindow::ReadMore() {
    // A source may deliver less than asked before its end; only a read that
    // returns nothing ends the input.
    while (moreInput_) {
        if (lookaheadEnd_ == bufferSize_) {
            // A source longer than its size said: take the buffer for any input.
            if (bufferSize_ == fullSize_) break;
            buffer_.reset(workspace_.Window.Grow(static_cast<size_t>(fullSize_) + kSlack,
                                                 static_cast<size_t>(lookaheadEnd_)));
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
        // A multiple of 65,536 keeps the chains' low-bit links valid.
        const uint32_t delta = static_cast<uint32_t>(age >> 16 << 16);
        auto rebase = [delta](uint32_t& v) { v = v > delta ? v - delta : 0; };
        std::for_each(heads_.get(), heads_.get() + kHashSize, rebase);
        posBase_ += delta;
    }
    ReadMore();
}

void TAbDfInputWindow::ReportProgress() { onProgress_(AbPercentDone(bytesConsumed_, inputSize_)); }

void TAbDfInputWindow::ReadSourceBytes(void* buffer, int32_t count, int64_t offset) {
    const int64_t saved = source_.Position();
    source_.Seek(sourceStart_ + offset, soBeginning);
    source_.ReadBuffer(buffer, count);
    source_.Seek(saved, soBeginning);
}

}  // namespace kq
