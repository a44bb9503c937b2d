#include "deflate/AbDfPkMg.h"

#include <algorithm>
#include <utility>

#include "deflate/AbDfBase.h"

namespace kq {

namespace {

constexpr int kMaxLeaves = 286;
constexpr int kMaxItems = 2 * kMaxLeaves;  // leaves plus packages of one list
constexpr int kMaxLevels = 15;

struct Leaf {
    int32_t weight;
    int32_t symbol;
};

// The quicksort whose data movement fixes the order among equal weights, and
// with it which of two equally weighted symbols gets the longer code.
void SortByWeight(Leaf* items, int l, int r) {
    while (l < r) {
        const int32_t pivot = items[(l + r) / 2].weight;
        int i = l - 1;
        int j = r + 1;
        for (;;) {
            do --j; while (items[j].weight > pivot);
            do ++i; while (items[i].weight < pivot);
            if (j <= i) break;
            std::swap(items[i], items[j]);
        }
        if (j > l) SortByWeight(items, l, j);
        l = j + 1;
    }
}

}  // namespace

// The lists are kept as arrays of weights, with a flag per item telling a
// package from a leaf.  Nothing more is needed to count the leaves inside the
// chosen items: each list holds the leaves in sorted order and its packages
// in the order they were made, and package k of a list is made of items 2k
// and 2k + 1 of the list before.  So when the first m items of a list are
// chosen and p of them are packages, the chosen leaves are the first m - p
// sorted leaves, and the packages stand for the first 2p items of the list
// before.  A leaf's code length is the number of lists in which it is chosen.
void GenerateCodeLengths(int maxCodeLength, const int32_t* weights, int weightCount, int* codeLengths,
                         int startIndex) {
    AbDfAssert(maxCodeLength >= 1 && maxCodeLength <= kMaxLevels,
               "GenerateCodeLengths: the maximum code length should be in the range 1..15");
    AbDfAssert(weightCount >= 1 && weightCount <= kMaxLeaves,
               "GenerateCodeLengths: the weight array must have 1..286 elements");
    AbDfAssert(weightCount < (1 << maxCodeLength),
               "GenerateCodeLengths: the package-merge algorithm should always be feasible");
    int* lengths = codeLengths + startIndex;
    for (int i = 0; i < weightCount; ++i) lengths[i] = 0;

    Leaf leaves[kMaxLeaves];
    int n = 0;
    for (int i = 0; i < weightCount; ++i)
        if (weights[i] > 0) leaves[n++] = Leaf{weights[i], i};
    if (n <= 1) {
        lengths[n == 0 ? 0 : leaves[0].symbol] = 1;
        return;
    }
    SortByWeight(leaves, 0, n - 1);

    // isPackage[level][k]: item k of the list after level merges (level 0 is
    // the sorted leaves alone and needs no flags).
    bool isPackage[kMaxLevels][kMaxItems];
    int32_t list[kMaxItems], merged[kMaxItems];
    int listSize = n;
    for (int k = 0; k < n; ++k) list[k] = leaves[k].weight;
    for (int level = 1; level < maxCodeLength; ++level) {
        // Package neighbouring pairs (an odd last item is left out) and merge
        // the packages with the leaves, a leaf first on equal weight.
        bool* flags = isPackage[level];
        int size = 0, leaf = 0;
        const int packages = listSize / 2;
        for (int k = 0; k < packages; ++k) {
            const int32_t weight = list[2 * k] + list[2 * k + 1];
            while (leaf < n && leaves[leaf].weight <= weight) {
                flags[size] = false;
                merged[size++] = leaves[leaf++].weight;
            }
            flags[size] = true;
            merged[size++] = weight;
        }
        while (leaf < n) {
            flags[size] = false;
            merged[size++] = leaves[leaf++].weight;
        }
        std::copy(merged, merged + size, list);
        listSize = size;
    }

    int chosen = 2 * n - 2;
    for (int level = maxCodeLength - 1; level >= 1; --level) {
        int packages = 0;
        for (int k = 0; k < chosen; ++k) packages += isPackage[level][k];
        for (int k = 0; k < chosen - packages; ++k) ++lengths[leaves[k].symbol];
        chosen = 2 * packages;
    }
    for (int k = 0; k < chosen; ++k) ++lengths[leaves[k].symbol];
}

}  // namespace kq
