// Length-limited Huffman code lengths by the package-merge algorithm.
#pragma once

#include <cstdint>

namespace kq {

// Writes one code length per weight into codeLengths[startIndex ...]: no code
// longer than maxCodeLength, symbols of weight 0 get length 0 (when no or one
// weight is above 0, one symbol gets length 1).  The lengths always form a
// complete code when two or more symbols are used.
void GenerateCodeLengths(int maxCodeLength, const int32_t* weights, int weightCount, int* codeLengths, int startIndex);

}  // namespace kq
