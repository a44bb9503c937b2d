/*
 * Keeps the stream's bytes in fixed-size pages, at most PageLimit_ of them in memory in Pages,
 * which stays sorted by stream offset. Read and Write cut each transfer at page bounds and reach
 * each page through PageFor and GetPage. Once the limit is reached, GetPage recycles the page with
 * the oldest use stamp, first writing it to a swap file opened on that first need if it is dirty.
 * A page not in memory is read back from its swap image, or comes as zeros past the stored images.
 */
#include "archive/AbVMStrm.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/AbExcept.h"
#include "archive/AbTmpFile.h"
#include "archive/AbUtils.h"

namespace kq {

namespace {

constexpr int64_t PageMask = AbVMSPageSize - 1;
constexpr int64_t MaxStreamSize = std::numeric_limits<int32_t>::max();

// The mask holds because the page size is a power of two: PageOffsetOf(5000) is 4096.
int64_t PageOffsetOf(int64_t position) { return position & ~PageMask; }

// RoundUpToPage(5000) is 8192, 4096 stays 4096 and 0 stays 0.
int64_t RoundUpToPage(int64_t size) { return (size + PageMask) & ~PageMask; }

}  // namespace

// The stream starts with one zeroed page at offset 0, already the recent page, and 102400 bytes of
// budget, exactly 25 pages.
TAbVirtualMemoryStream::TAbVirtualMemoryStream() {
    auto first = std::make_unique<TAbVMSPage>();
    first->LastUse = NextUseStamp();
    RecentPage = first.get();
    Pages.push_back(std::move(first));
    SetMaxMemory(102400);
}

TAbVirtualMemoryStream::~TAbVirtualMemoryStream() { CloseSwapFile(); }

// 5000 bytes give 2 pages and a budget of 8192; 0 gives 1 page. Lowering the limit frees no page
// already held: GetPage then recycles instead of adding.
void TAbVirtualMemoryStream::SetMaxMemory(uint32_t bytes) {
    uint32_t pages = bytes / AbVMSPageSize + (bytes % AbVMSPageSize ? 1 : 0);
    PageLimit_ = std::clamp<uint32_t>(pages, 1, AbVMSMaxPages);
    MemoryBudget_ = PageLimit_ * AbVMSPageSize;
}

// On overflow every stamp drops to 0 and counting restarts at 1, so older pages tie and
// FindOldestPage takes the first of them by offset.
int32_t TAbVirtualMemoryStream::NextUseStamp() {
    if (UseCounter == std::numeric_limits<int32_t>::max()) {
        for (auto& page : Pages) page->LastUse = 0;
        UseCounter = 0;
    }
    return ++UseCounter;
}

// The page covering pageOffset for a transfer: the page used last is reached
// without a search and without renewing its stamp.
TAbVMSPage& TAbVirtualMemoryStream::PageFor(int64_t pageOffset) {
    if (RecentPage && RecentPage->StreamOffset == pageOffset) return *RecentPage;
    return GetPage(pageOffset);
}

// A transfer is split at page bounds: 200 bytes from position 4000 come as 96 from the page at 0
// and 104 from the page at 4096.
int32_t TAbVirtualMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || CurrentPosition < 0 || CurrentPosition >= StreamSize) return 0;
    count = static_cast<int32_t>(std::min<int64_t>(count, StreamSize - CurrentPosition));
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const auto inPage = static_cast<int32_t>(CurrentPosition & PageMask);
        const int32_t piece = std::min(count - done, AbVMSPageSize - inPage);
        const TAbVMSPage& page = PageFor(PageOffsetOf(CurrentPosition));
        std::memcpy(out + done, page.Data + inPage, static_cast<size_t>(piece));
        done += piece;
        CurrentPosition += piece;
    }
    return done;
}

int32_t TAbVirtualMemoryStream::Write(const void* buffer, int32_t count) {
    // A stream holds at most 2 GiB - 1 bytes; what would lie beyond is refused.
    if (count <= 0 || CurrentPosition < 0 || CurrentPosition >= MaxStreamSize) return 0;
    count = static_cast<int32_t>(std::min<int64_t>(count, MaxStreamSize - CurrentPosition));
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const auto inPage = static_cast<int32_t>(CurrentPosition & PageMask);
        const int32_t piece = std::min(count - done, AbVMSPageSize - inPage);
        TAbVMSPage& page = PageFor(PageOffsetOf(CurrentPosition));
        std::memcpy(page.Data + inPage, in + done, static_cast<size_t>(piece));
        // Only dirty pages are stored on eviction; a clean one is reused, its swap image or zeros
        // still valid.
        page.Dirty = 1;
        done += piece;
        CurrentPosition += piece;
        StreamSize = std::max(StreamSize, CurrentPosition);
    }
    return done;
}

// The position is not checked: it may go negative or past the end, where Read returns 0 and Write
// grows the stream.
int64_t TAbVirtualMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case soBeginning: CurrentPosition = offset; break;
        case soCurrent: CurrentPosition += offset; break;
        case soEnd: CurrentPosition = StreamSize + offset; break;
        default: throw EAbVMSInvalidOrigin(static_cast<int>(origin));
    }
    return CurrentPosition;
}

void TAbVirtualMemoryStream::SetSize(int64_t requested) {
    const int64_t newSize = std::clamp<int64_t>(requested, 0, MaxStreamSize);
    if (newSize < StreamSize) {
        // Pages being sorted, the pages to drop form its tail, so remove_if moves nothing and the
        // tail still holds them for the RecentPage check; a page starting below newSize, as 4096
        // for 5000, stays.
        auto beyond = std::remove_if(Pages.begin(), Pages.end(),
                                     [&](const std::unique_ptr<TAbVMSPage>& p) { return p->StreamOffset >= newSize; });
        for (auto it = beyond; it != Pages.end(); ++it)
            if (it->get() == RecentPage) RecentPage = nullptr;
        Pages.erase(beyond, Pages.end());
        ClearBeyondEnd(newSize);
    }
    StreamSize = newSize;
    if (CurrentPosition > StreamSize) CurrentPosition = StreamSize;
}

// After a shrink nothing of the old contents may come back when the stream
// grows again: the page that holds the new end gets zeros behind it, and the
// swap file loses the page images beyond it, so that pages stored later at
// higher offsets leave zeros, not old images, in the gap.
void TAbVirtualMemoryStream::ClearBeyondEnd(int64_t newSize) {
    // For a new size of 5000, swap images stay up to 8192 and bytes 904 to 4095 of the page at
    // 4096 are zeroed. A SwapLength above 0 means StorePage has opened SwapFile.
    const int64_t swapEnd = RoundUpToPage(newSize);
    if (SwapLength > swapEnd) {
        SwapLength = swapEnd;
        SwapFile->SetSize(SwapLength);
    }
    const auto inPage = static_cast<int32_t>(newSize & PageMask);
    if (inPage == 0) return;
    const int64_t pageOffset = PageOffsetOf(newSize);
    const bool held = std::any_of(Pages.begin(), Pages.end(),
                                  [&](const std::unique_ptr<TAbVMSPage>& p) { return p->StreamOffset == pageOffset; });
    if (!held && pageOffset >= SwapLength) return;  // it would load as zeros anyway
    TAbVMSPage& page = GetPage(pageOffset);
    std::memset(page.Data + inPage, 0, static_cast<size_t>(AbVMSPageSize - inPage));
    page.Dirty = 1;
}

// A binary search on StreamOffset; a new page is inserted at the place found, keeping Pages
// sorted.
TAbVMSPage& TAbVirtualMemoryStream::GetPage(int64_t pageOffset) {
    auto at = std::lower_bound(Pages.begin(), Pages.end(), pageOffset,
                               [](const std::unique_ptr<TAbVMSPage>& p, int64_t off) { return p->StreamOffset < off; });
    if (at != Pages.end() && (*at)->StreamOffset == pageOffset) {
        (*at)->LastUse = NextUseStamp();
        RecentPage = at->get();
        return **at;
    }
    auto insertAt = static_cast<size_t>(at - Pages.begin());

    std::unique_ptr<TAbVMSPage> page;
    if (Pages.size() < PageLimit_) {
        page = std::make_unique<TAbVMSPage>();
    } else {
        // Recycle the least recently used page; if storing it fails it stays.
        const size_t oldest = FindOldestPage();
        if (Pages[oldest]->Dirty) StorePage(*Pages[oldest]);
        page = std::move(Pages[oldest]);
        Pages.erase(Pages.begin() + static_cast<std::ptrdiff_t>(oldest));
        // Erasing before the insert point shifts it: with pages at 0, 4096 and 8192, one for 12288
        // goes to index 3, or 2 after index 0 is erased.
        if (oldest < insertAt) --insertAt;
        // The recycled object takes a new offset and is freed if LoadPage throws, so RecentPage
        // must not keep it.
        if (RecentPage == page.get()) RecentPage = nullptr;
    }
    page->StreamOffset = pageOffset;
    page->LastUse = NextUseStamp();
    page->Dirty = 0;
    LoadPage(*page);  // a page that fails to load is dropped, never inserted half-filled
    RecentPage = page.get();
    Pages.insert(Pages.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(page));
    return *RecentPage;
}

// Called only with Pages full, so at least one page exists; ties go to the lowest offset.
size_t TAbVirtualMemoryStream::FindOldestPage() const {
    size_t oldest = 0;
    for (size_t i = 1; i < Pages.size(); ++i)
        if (Pages[i]->LastUse < Pages[oldest]->LastUse) oldest = i;
    return oldest;
}

void TAbVirtualMemoryStream::SeekSwap(int64_t offset) {
    if (SwapFile->Seek(offset, soBeginning) != offset) throw EAbVMSSeekFail(SwapFileText(0));
}

// Below SwapLength each page has a full image, as whole pages are stored and truncation keeps page
// bounds.
void TAbVirtualMemoryStream::LoadPage(TAbVMSPage& page) {
    if (!SwapFile || page.StreamOffset >= SwapLength) {
        std::memset(page.Data, 0, sizeof page.Data);
        return;
    }
    SeekSwap(page.StreamOffset);
    if (SwapFile->Read(page.Data, AbVMSPageSize) != AbVMSPageSize) throw EAbVMSReadFail(AbVMSPageSize, SwapFileText(0));
}

// The swap file opens only when a dirty page is first evicted. Storing the page at 8192 makes
// SwapLength at least 12288.
void TAbVirtualMemoryStream::StorePage(const TAbVMSPage& page) {
    if (!SwapFile) OpenSwapFile();
    SeekSwap(page.StreamOffset);
    if (SwapFile->Write(page.Data, AbVMSPageSize) != AbVMSPageSize)
        throw EAbVMSWriteFail(AbVMSPageSize, SwapFileText(SwapFile->LastWriteError()));
    SwapLength = std::max(SwapLength, page.StreamOffset + AbVMSPageSize);
}

void TAbVirtualMemoryStream::OpenSwapFile() {
    // A swap file outlives no process, however it ends: a killed save must
    // not leave megabytes behind, nor an empty file, in the temporary folder.
    const std::string folder = TemporaryFolderFor(SwapFileDirectory);
    try {
        SwapFile = CreateUnnamedTemporary(folder);
    } catch (const Exception&) {
        throw EAbVMSErrorOpenSwap(OsPath(folder) + " (" + CurrentFailureCause() + ")");
    }
    SwapPath_ = SwapFile->FileName();
    SwapFolder_ = folder;
    SwapLength = 0;
}

std::string TAbVirtualMemoryStream::SwapFileText(int errorCode) const {
    const std::string where = "in \"" + OsPath(ExcludeTrailingPathDelimiter(SwapFolder_)) + "\"";
    return errorCode != 0 ? where + ": " + SysErrorMessage(errorCode) : where;
}

void TAbVirtualMemoryStream::CloseSwapFile() {
    if (!SwapFile) return;
    // Closing removes it; its name may already belong to another file.
    SwapFile.reset();
    SwapPath_.clear();
    SwapFolder_.clear();
    SwapLength = 0;
}

}  // namespace kq
