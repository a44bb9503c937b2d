// Deflate: compresses a stream into a deflate (RFC 1951) stream.  A stored-only
// writer, and one LZ77 loop with lazy matching whose blocks are written with
// the fixed codes, with computed (length-limited) codes, or with whichever of
// stored, fixed and computed is smallest per block.
#pragma once

#include <cstdint>

#include "deflate/AbDfBase.h"
#include "rtl/Classes.h"

namespace kq {

class TAbDfLZStream;
class TAbDfOutBitStream;

// Compresses aSource from its position to its end (stored-only with an
// InputSize above 0: that many bytes) and appends to aDest; returns the
// checksum of the input (CRC-32, or Adler-32 with option 0x20).  aHelper may
// be null (all defaults); when given, only CompressedSize and
// UncompressedSize are written back.  With a workspace in aHelper the large
// buffers are taken from it and left there for the next call.  With a passphrase the output is
// encrypted behind a 12-byte header.  A short write raises EAbDeflateError;
// stream errors and EAbAbortProgress pass through.
uint32_t Deflate(TStream& aSource, TStream& aDest, TAbDeflateHelper* aHelper);

// The parts of a block, for the tests of single blocks.
void WriteStaticBlock(bool final, bool deflate64, TAbDfLZStream& tokens, TAbDfOutBitStream& bits);
void WriteDynamicBlock(bool final, bool deflate64, bool useBest, TAbDfLZStream& tokens, TAbDfOutBitStream& bits);
void WriteStoredBlocks(bool final, TAbDfLZStream& tokens, TAbDfOutBitStream& bits, int32_t count);

}  // namespace kq
