#include "merge/merge_choice.h"

#include <algorithm>
#include <utility>

#include "archive/packed_sort.h"

namespace merge {
namespace {

using Word = std::uint64_t;
using archive::BuildOrder;

// A word's key, file << kBlockBits | block: what it is ordered by.
std::uint64_t keyOf(Word w) { return w >> BuildOrder::kBlockShift; }

// The index of the last word of the run of equal keys that begins at i.
std::size_t lastOfRun(const Word* w, std::size_t i, std::size_t n) {
    const std::uint64_t key = keyOf(w[i]);
    while (i + 1 < n && keyOf(w[i + 1]) == key) ++i;
    return i;
}

// Walks the two sorted lists together into out: for each key, the last
// patch word, or without one the last existing word. Returns how many.
std::size_t mergeLists(const Word* existing, std::size_t e, const Word* patch, std::size_t p,
                       Word* out) {
    std::size_t i = 0, j = 0, k = 0;
    while (i < e && j < p) {
        const std::uint64_t ke = keyOf(existing[i]);
        const std::uint64_t kp = keyOf(patch[j]);
        if (ke < kp) {
            i = lastOfRun(existing, i, e);
            out[k++] = existing[i++];
            continue;
        }
        if (ke == kp) {
            while (i < e && keyOf(existing[i]) == kp) ++i;
        }
        j = lastOfRun(patch, j, p);
        out[k++] = patch[j++];
    }
    for (; i < e; ++i) {
        i = lastOfRun(existing, i, e);
        out[k++] = existing[i];
    }
    for (; j < p; ++j) {
        j = lastOfRun(patch, j, p);
        out[k++] = patch[j];
    }
    return k;
}

}  // namespace

void MergeChoice::choose() const {
    if (chosen_) return;
    const std::size_t n = words_.size();
    const std::size_t split = inPatch_ ? split_ : n;
    other_.resize(n);
    Word* const a = words_.data();
    Word* const t = other_.data();

    auto sort = [](Word* from, Word* other, std::size_t count, const Side& side) {
        return archive::sortByBlock(from, other, count, side.bits, count >= archive::kTwoThreadsFrom);
    };
    Word* existing = a;
    if (!sides_[0].inOrder) existing = sort(a, t, split, sides_[0]);
    Word* patch = a + split;
    if (!sides_[1].inOrder) patch = sort(a + split, t + split, n - split, sides_[1]);
    // Both lists into one array, so that the other one is free for the
    // result: the shorter one moves.
    const bool existingInA = existing == a;
    const bool patchInA = patch == a + split;
    if (existingInA != patchInA) {
        if (split <= n - split) {
            Word* to = existingInA ? t : a;
            std::copy(existing, existing + split, to);
            existing = to;
        } else {
            Word* to = (patchInA ? t : a) + split;
            std::copy(patch, patch + (n - split), to);
            patch = to;
        }
    }
    const bool resultInA = existing != a;
    const std::size_t chosen = mergeLists(existing, split, patch, n - split, resultInA ? a : t);
    if (!resultInA) words_.swap(other_);
    words_.resize(chosen);
    chosen_ = true;
}

std::size_t MergeChoice::size() const {
    choose();
    return words_.size();
}

archive::SortKey MergeChoice::operator[](std::size_t k) const {
    choose();
    return BuildOrder::unpack(words_[k], archive::SortKey::kPatch);
}

void MergeChoice::moveInto(archive::BuildOrder& order) {
    choose();
    order.adopt(std::move(words_), archive::SortKey::kPatch, std::move(other_));
    *this = MergeChoice();
}

}  // namespace merge
