#include "deflate/AbDfBase.h"

#include <cmath>
#include <cstring>
#include <new>

#include "rtl/AbCrc32.h"

namespace kq {

int AbPercentDone(int64_t done, int64_t total) {
    if (total <= 0) return 0;
    // nearbyint rounds half to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
}

// ---- TAbDeflateHelper ----------------------------------------------------

void TAbDeflateHelper::CopySettingsFrom(const TAbDeflateHelper& other) {
    goodEnoughLength_ = other.goodEnoughLength_;
    maxChainLength_ = other.maxChainLength_;
    headerCheck_ = other.headerCheck_;
    lazyMatchLimit_ = other.lazyMatchLimit_;
    onPercentDone_ = other.onPercentDone_;
    options_ = other.options_;
    passphrase_ = other.passphrase_;
    windowSize_ = other.windowSize_;
    optionLetter_ = other.optionLetter_;
    workspace_ = other.workspace_;
    PartSize = other.PartSize;
    InputSize = other.InputSize;
}

namespace {

// The search limits never go below 4; -1 stands for unlimited.
void SetLimit(int32_t& field, int32_t value, char& letter) {
    if (value == field) return;
    if (value < 4 && value != -1) value = 4;
    field = value;
    letter = '?';
}

}  // namespace

void TAbDeflateHelper::SetGoodEnoughLength(int32_t value) { SetLimit(goodEnoughLength_, value, optionLetter_); }
void TAbDeflateHelper::SetMaxChainLength(int32_t value) { SetLimit(maxChainLength_, value, optionLetter_); }
void TAbDeflateHelper::SetLazyMatchLimit(int32_t value) { SetLimit(lazyMatchLimit_, value, optionLetter_); }

void TAbDeflateHelper::SetOptions(int32_t value) {
    if (value == options_) return;
    options_ = value;
    optionLetter_ = '?';
}

void TAbDeflateHelper::SetOptionLetter(char letter) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter == optionLetter_) return;
    struct Preset {
        char letter;
        int32_t clearMask, setMask, good, chain, lazy;
    };
    // '0' stores only; '2' allows everything with the constructor's limits;
    // 'f' and 's' keep the lazy bit as it is.
    static const Preset presets[] = {
        {'0', 0x0F, 0x01, 8, 32, 16},  {'2', 0, 0x0F, 8, 32, 16},     {'f', 0, 0x07, 4, 32, 6},
        {'n', 0, 0x0F, 16, 32, 24},    {'s', 0, 0x07, 4, 4, 4},       {'x', 0, 0x0F, 64, 4096, 258},
    };
    for (const Preset& p : presets) {
        if (p.letter != letter) continue;
        optionLetter_ = letter;
        options_ = (options_ & ~p.clearMask) | p.setMask;
        goodEnoughLength_ = p.good;
        maxChainLength_ = p.chain;
        lazyMatchLimit_ = p.lazy;
        return;
    }
}

void AbDfPrepareProgress(TAbDeflateHelper& helper, TStream& source) {
    if (!helper.OnPercentDone())
        helper.InputSize = 0;
    else if (helper.InputSize == -1)
        helper.InputSize = static_cast<int32_t>(source.Size());
}

// ---- checksums ---------------------------------------------------------------

void UpdateAdler32(uint32_t& adler, const void* buffer, size_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    // 4096 bytes cannot overflow either 32-bit sum before the reduction.
    while (count > 0) {
        size_t n = count < 4096 ? count : 4096;
        count -= n;
        while (n-- > 0) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
    }
    adler = s1 | (s2 << 16);
}

void UpdateCrc32Buffer(uint32_t& crc, const void* buffer, size_t count) { crc = Crc32Update(crc, buffer, count); }

// ---- TAbNodeManager -----------------------------------------------------------

namespace {
constexpr size_t kLinkSize = sizeof(void*);
constexpr size_t kPageSize = 8192;

void*& LinkOf(void* block) { return *static_cast<void**>(block); }
}  // namespace

TAbNodeManager::TAbNodeManager(size_t nodeSize) {
    // Node sizes are multiples of 4 (of the pointer size on 64-bit builds, so
    // that the free list can link through any node).
    const size_t grain = kLinkSize < 4 ? 4 : kLinkSize;
    nodeSize_ = (nodeSize + grain - 1) / grain * grain;
    if (nodeSize_ < grain) nodeSize_ = grain;
    nodesPerPage_ = (kPageSize - 4) / nodeSize_;
    if (nodesPerPage_ < 2) {
        nodesPerPage_ = 1;
        pageSize_ = nodeSize_ + 4;
    } else {
        pageSize_ = kPageSize;
    }
}

TAbNodeManager::~TAbNodeManager() {
    while (pageList_ != nullptr) {
        void* next = LinkOf(pageList_);
        ::operator delete(pageList_);
        pageList_ = next;
    }
}

void* TAbNodeManager::AllocNode() {
    if (freeList_ == nullptr) {
        // The page starts with its link; the nodes follow, pushed in address
        // order so that the last node of the page comes out first.
        auto* page = static_cast<uint8_t*>(::operator new(kLinkSize + nodesPerPage_ * nodeSize_));
        LinkOf(page) = pageList_;
        pageList_ = page;
        for (size_t i = 0; i < nodesPerPage_; ++i) {
            void* node = page + kLinkSize + i * nodeSize_;
            LinkOf(node) = freeList_;
            freeList_ = node;
        }
    }
    void* node = freeList_;
    freeList_ = LinkOf(node);
    return node;
}

}  // namespace kq
