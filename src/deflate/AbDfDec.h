// Inflate: decodes one deflate (RFC 1951) or Deflate64 stream.
#pragma once

#include <cstdint>

#include "deflate/AbDfBase.h"
#include "rtl/Classes.h"

namespace kq {

class TAbDfInBitStream;
class TAbDfOutputWindow;
class TAbDfDecodeHuffmanTree;

// Decodes the deflate stream at aSource's position into aDest and returns the
// checksum of the output (CRC-32, or Adler-32 with option 0x20).  aSource is
// left just after the stream.  aHelper may be null (all defaults); when given,
// only its CompressedSize and UncompressedSize are written.  Corrupt data
// raises EAbInflateError, a wrong passphrase EAbInflatePasswordError; the
// part-size stop and a progress abort end the call with the result 0.
uint32_t Inflate(TStream& aSource, TStream& aDest, TAbDeflateHelper* aHelper);

// The block decoders, for the tests of single blocks.
void InflateStoredBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window);
void InflateFixedBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64);
void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64);

}  // namespace kq
