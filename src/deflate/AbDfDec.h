// Inflate: decodes one deflate (RFC 1951) or Deflate64 stream.
#pragma once

#include <cstdint>
#include <memory>

#include "deflate/AbDfBase.h"
#include "rtl/Classes.h"

namespace kq {

class TAbDfInBitStream;
class TAbDfOutputWindow;
class TAbDfDecodeHuffmanTree;

// What an Inflate call needs beyond its locals, kept by a caller that
// inflates many streams in a row (the entries of one archive) and handed to
// each call through TAbDeflateHelper::InflateWorkspace: the output window,
// the bit reader's byte buffer and the decode tables of dynamic blocks.
// Taking them from the system afresh for every stream (and faulting their
// pages in again) cost more than decoding a small entry.  One call at a
// time; every call sets up what it uses, so a call that failed on corrupt
// data leaves nothing behind for the next.
class TAbDfInflateWorkspace {
public:
    TAbDfInflateWorkspace();
    ~TAbDfInflateWorkspace();
    TAbDfInflateWorkspace(const TAbDfInflateWorkspace&) = delete;
    TAbDfInflateWorkspace& operator=(const TAbDfInflateWorkspace&) = delete;

    struct TParts;
    TParts& Parts() { return *parts_; }

private:
    std::unique_ptr<TParts> parts_;
};

// Decodes the deflate stream at aSource's position into aDest and returns the
// checksum of the output (CRC-32, or Adler-32 with option 0x20).  aSource is
// left just after the stream.  aHelper may be null (all defaults); when given,
// only its CompressedSize and UncompressedSize are written (and its
// InflateWorkspace, when set, lends the buffers).  Corrupt data
// raises EAbInflateError, a wrong passphrase EAbInflatePasswordError; the
// part-size stop ends the call with the result 0.  A progress abort
// (EAbAbortProgress from the progress event) leaves the call as what it is:
// output cut short is never a result a caller could take for the data.
uint32_t Inflate(TStream& aSource, TStream& aDest, TAbDeflateHelper* aHelper);

// The block decoders, for the tests of single blocks.
void InflateStoredBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window);
void InflateFixedBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64);
void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64);

}  // namespace kq
