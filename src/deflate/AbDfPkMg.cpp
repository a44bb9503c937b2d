#include "deflate/AbDfPkMg.h"

#include <utility>
#include <vector>

#include "deflate/AbDfBase.h"

namespace kq {

namespace {

// A leaf (left empty, symbol set) or a package of two items.
struct Node {
    int32_t weight;
    int32_t codeLength;
    Node* left;
    union {
        Node* right;
        intptr_t symbol;
    };
};

// The quicksort whose data movement fixes the order among equal weights, and
// with it which of two equally weighted symbols gets the longer code.
void SortByWeight(std::vector<Node*>& items, int l, int r) {
    while (l < r) {
        const int32_t pivot = items[static_cast<size_t>((l + r) / 2)]->weight;
        int i = l - 1;
        int j = r + 1;
        for (;;) {
            do --j; while (items[static_cast<size_t>(j)]->weight > pivot);
            do ++i; while (items[static_cast<size_t>(i)]->weight < pivot);
            if (j <= i) break;
            std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
        }
        if (j > l) SortByWeight(items, l, j);
        l = j + 1;
    }
}

void CountLeaves(const Node* item) {
    // Every leaf inside a chosen package is one level deeper.
    while (item->left != nullptr) {
        CountLeaves(item->left);
        item = item->right;
    }
    ++const_cast<Node*>(item)->codeLength;
}

}  // namespace

void GenerateCodeLengths(int maxCodeLength, const int32_t* weights, int weightCount, int* codeLengths,
                         int startIndex) {
    AbDfAssert(maxCodeLength >= 1 && maxCodeLength <= 15,
               "GenerateCodeLengths: the maximum code length should be in the range 1..15");
    AbDfAssert(weightCount >= 1 && weightCount <= 286, "GenerateCodeLengths: the weight array must have 1..286 elements");
    AbDfAssert(weightCount < (1 << maxCodeLength),
               "GenerateCodeLengths: the package-merge algorithm should always be feasible");
    int* lengths = codeLengths + startIndex;
    for (int i = 0; i < weightCount; ++i) lengths[i] = 0;

    TAbNodeManager pool(sizeof(Node));
    std::vector<Node*> leaves;
    for (int i = 0; i < weightCount; ++i) {
        if (weights[i] <= 0) continue;
        Node* leaf = static_cast<Node*>(pool.AllocNode());
        leaf->weight = weights[i];
        leaf->codeLength = 0;
        leaf->left = nullptr;
        leaf->symbol = i;
        leaves.push_back(leaf);
    }
    if (leaves.size() <= 1) {
        lengths[leaves.empty() ? 0 : leaves[0]->symbol] = 1;
        return;
    }
    SortByWeight(leaves, 0, static_cast<int>(leaves.size()) - 1);

    std::vector<Node*> list = leaves;
    std::vector<Node*> merged;
    for (int level = 1; level < maxCodeLength; ++level) {
        // Package neighbouring pairs (an odd last item is left out) and merge
        // the packages with the leaves, a leaf first on equal weight.
        merged.clear();
        size_t leaf = 0;
        const size_t packages = list.size() / 2;
        for (size_t k = 0; k < packages; ++k) {
            Node* package = static_cast<Node*>(pool.AllocNode());
            package->left = list[2 * k];
            package->right = list[2 * k + 1];
            package->weight = package->left->weight + package->right->weight;
            package->codeLength = 0;
            while (leaf < leaves.size() && leaves[leaf]->weight <= package->weight) merged.push_back(leaves[leaf++]);
            merged.push_back(package);
        }
        while (leaf < leaves.size()) merged.push_back(leaves[leaf++]);
        std::swap(list, merged);
    }

    const size_t chosen = 2 * leaves.size() - 2;
    for (size_t k = 0; k < chosen; ++k) CountLeaves(list[k]);
    for (const Node* l : leaves) lengths[l->symbol] = l->codeLength;
}

}  // namespace kq
