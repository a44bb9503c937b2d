// The CRC-32 that ZIP, gzip and the traditional ZIP cipher share, for the
// archive engine and the codec alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq {

// CRC-32 of the reflected polynomial 0xEDB88320.  The table is constant data
// made by the compiler.  Neither step applies a start value or a final
// complement: ZIP and gzip callers start from 0xFFFFFFFF and complement.
extern const uint32_t AbCrc32Table[256];

// Runs the CRC-32 step over count bytes (at most 65,535 per call).
void UpdateCrc32(uint32_t& crc, const void* buffer, uint16_t count);
// One step: table[(crc xor byte) and 0xFF] xor (crc shr 8).
uint32_t Crc32Byte(uint8_t byte, uint32_t crc);
// The same step over any number of bytes: by carry-less multiplication where
// the processor has it, otherwise eight bytes at a time.  Same results.
uint32_t Crc32Update(uint32_t crc, const void* buffer, size_t count);
// The table-driven form alone: the reference the fast form is checked against.
uint32_t Crc32UpdateGeneric(uint32_t crc, const void* buffer, size_t count);

}  // namespace kq
