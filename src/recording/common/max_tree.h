// The largest value stored at positions 0 to i, a position's value only ever raised: a Fenwick
// tree of maxima, for the plans' weighing of runs in the file's order against their time (log n a
// step, n + 1 words).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wmtk::recording {

class MaxTree {
public:
    explicit MaxTree(std::size_t n) : tree_(n + 1, 0) {}
    void raise(std::size_t i, uint64_t v) {
        for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] = std::max(tree_[i], v);
    }
    uint64_t upto(std::size_t i) const {
        uint64_t v = 0;
        for (++i; i > 0; i -= i & (~i + 1)) v = std::max(v, tree_[i]);
        return v;
    }

private:
    std::vector<uint64_t> tree_;
};

}  // namespace wmtk::recording
