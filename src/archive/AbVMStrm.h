// A random-access stream kept in 4 KiB pages, only a bounded number of them in
// memory.  Pages pushed out of memory after they were written go to a swap
// file in a temporary folder, which is deleted when the stream is freed.  The
// ZIP, tar and gzip saves build whole archives and compressed entries in one,
// so that a large archive never needs its size in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/FileSys.h"

namespace kq {

constexpr int32_t AbVMSPageSize = 4096;
constexpr int32_t AbVMSMaxPages = 256;  // 1 MiB of pages at most

// One page of the stream: the bytes from StreamOffset (a multiple of the page
// size) on.  Dirty pages differ from their image in the swap file.  Offsets,
// sizes and page ends are 64-bit: the end of the last page of a stream just
// under 2 GiB is past what 32 bits hold.
struct TAbVMSPage {
    int64_t StreamOffset = 0;
    int32_t LastUse = 0;
    uint32_t Dirty = 0;
    uint8_t Data[AbVMSPageSize] = {};
};

class TAbVirtualMemoryStream : public TStream {
public:
    TAbVirtualMemoryStream();
    ~TAbVirtualMemoryStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return StreamSize; }
    void SetSize(int64_t newSize) override;

    // Bytes of memory for pages, rounded up to whole pages, at most 1 MiB.
    void SetMaxMemory(uint32_t bytes);
    uint32_t MemoryBudget() const { return MemoryBudget_; }
    uint32_t PageLimit() const { return PageLimit_; }
    size_t PagesHeld() const { return Pages.size(); }

    // Folder for the swap file; the system's temporary folder when it does not
    // exist.  Read when the swap file is first needed.
    std::string SwapFileDirectory;
    // The swap file's path while the stream uses one, else empty.  The file
    // has no name once it is open (Windows: it goes when closed).
    const std::string& SwapPath() const { return SwapPath_; }

private:
    TAbVMSPage& PageFor(int64_t pageOffset);
    TAbVMSPage& GetPage(int64_t pageOffset);
    int32_t NextUseStamp();
    size_t FindOldestPage() const;
    void LoadPage(TAbVMSPage& page);
    void StorePage(const TAbVMSPage& page);
    void SeekSwap(int64_t offset);
    void OpenSwapFile();
    std::string SwapFileText(int errorCode) const;
    void CloseSwapFile();
    void ClearBeyondEnd(int64_t newSize);

    TAbVMSPage* RecentPage = nullptr;  // one of Pages, or none
    int32_t UseCounter = 0;
    uint32_t MemoryBudget_ = 0;
    uint32_t PageLimit_ = 0;
    std::vector<std::unique_ptr<TAbVMSPage>> Pages;  // ordered by StreamOffset
    int64_t CurrentPosition = 0;
    int64_t StreamSize = 0;
    std::string SwapPath_;
    std::string SwapFolder_;  // where the swap file is, for messages
    int64_t SwapLength = 0;  // bytes of the swap file that hold page images
    std::unique_ptr<TFileStream> SwapFile;
};

}  // namespace kq
