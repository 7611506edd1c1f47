#include "merge/merge_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "archive/sort_key.h"
#include "merge/join_table.h"

namespace {

using archive::BuildOrder;
using archive::SortKey;
using merge::JoinTable;
using merge::MergeChoice;

using Blocks = std::vector<std::pair<std::int32_t, std::int32_t>>;  // file, block

struct Side {
    int records;
    bool inOrder;  // the archive is sorted by file and block already
};

// One archive's valid records: files and blocks drawn at random, in index
// order (sorted by file and block when the archive is in order).
Blocks recordsOf(const Side& side, std::mt19937& rng,
                 const std::function<std::int32_t(std::mt19937&)>& file,
                 const std::function<std::int32_t(std::mt19937&)>& block) {
    Blocks out;
    for (int i = 0; i < side.records; ++i) out.emplace_back(file(rng), block(rng));
    if (side.inOrder) std::stable_sort(out.begin(), out.end());
    return out;
}

// The records of both archives, chosen, give what the join table gives for
// the merge's calls, and the build order they are moved into holds the
// same keys, with spare space apart from them. The cases cover each side
// in order or not (the sorted lists then lie in different arrays before
// they are walked together), keys of a few bits (no pass after the first
// scatter) up to every bit of file and block, buckets of a single key, and
// duplicates on either side.
TEST(MergeChoiceTest, ChoosesWhatTheJoinTableKeeps) {
    const auto anyFile = [](std::mt19937& r) { return static_cast<std::int32_t>(r() % 32); };
    const auto oneFile = [](std::mt19937&) { return 4; };
    const auto upTo = [](std::int32_t n) {
        return [n](std::mt19937& r) { return static_cast<std::int32_t>(r() % (static_cast<std::uint32_t>(n) + 1)); };
    };
    // One block in five near the top of the block range.
    const auto nearTop = [](std::int32_t n) {
        return [n](std::mt19937& r) {
            const auto b = static_cast<std::int32_t>(r() % (static_cast<std::uint32_t>(n) + 1));
            return r() % 5 == 0 ? 0x0FFFFFFE - b : b;
        };
    };
    // Most blocks in a narrow range, so that one bucket takes nearly all.
    const auto crowded = [](std::mt19937& r) {
        return static_cast<std::int32_t>(r() % 10 == 0 ? r() % 0x0FFFFFFF : r() % 3000);
    };
    struct Case {
        const char* name;
        Side existing;
        Side patch;
        std::function<std::int32_t(std::mt19937&)> file;
        std::function<std::int32_t(std::mt19937&)> block;
    };
    const Case cases[] = {
        {"no records", {0, false}, {0, false}, anyFile, upTo(10)},
        {"existing only", {500, false}, {0, false}, anyFile, nearTop(40)},
        {"patch only", {0, false}, {500, false}, anyFile, nearTop(40)},
        {"a handful", {20, false}, {7, false}, anyFile, upTo(6)},
        {"few blocks, many duplicates", {3000, false}, {800, false}, anyFile, nearTop(12)},
        {"mostly distinct", {20000, false}, {3000, false}, anyFile, nearTop(100000)},
        {"both in order", {5000, true}, {600, true}, anyFile, upTo(4000)},
        {"existing in order, patch of wide keys", {20000, true}, {2000, false}, anyFile, nearTop(100000)},
        {"existing in order, patch of narrow keys", {20000, true}, {2000, false}, oneFile, upTo(2000)},
        {"existing in order, patch of middling keys", {20000, true}, {2000, false}, oneFile, upTo(60000)},
        {"patch in order, existing not", {20000, false}, {2000, true}, anyFile, upTo(60000)},
        {"a short existing archive in order, a long patch", {300, true}, {20000, false}, anyFile,
         upTo(60000)},
        {"one file, narrow blocks", {20000, false}, {2000, false}, oneFile, upTo(1500)},
        {"one crowded bucket", {20000, false}, {2000, false}, oneFile, crowded},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Blocks existing = recordsOf(c.existing, rng, c.file, c.block);
        const Blocks patch = recordsOf(c.patch, rng, c.file, c.block);
        // Index positions with gaps, where invalid records were left out.
        const auto positionOf = [](std::size_t i) { return static_cast<std::int32_t>(3 * i + 1); };

        JoinTable table;
        MergeChoice choice;
        choice.reserve(existing.size() + patch.size());
        for (std::size_t i = 0; i < existing.size(); ++i) {
            const auto [f, b] = existing[i];
            table.set(f, b, SortKey::kExisting, positionOf(i));
            choice.addExisting(f, b, positionOf(i));
        }
        for (std::size_t j = 0; j < patch.size(); ++j) {
            const auto [f, b] = patch[j];
            table.remove(f, b, SortKey::kExisting);
            table.set(f, b, SortKey::kPatch, positionOf(j));
            choice.addPatch(f, b, positionOf(j));
        }
        ASSERT_EQ(choice.size(), table.size());
        for (std::size_t k = 0; k < table.size(); ++k)
            ASSERT_EQ(choice[k], table[k].mergeKey()) << "entry " << k;

        BuildOrder order;
        order.insert(SortKey::merge(31, 5, SortKey::kExisting, 0));  // replaced
        choice.moveInto(order);
        ASSERT_EQ(order.size(), table.size());
        if (std::uint64_t* spare = order.spareSpace())
            std::fill(spare, spare + order.size(), ~std::uint64_t{0});
        for (std::size_t k = 0; k < table.size(); ++k)
            ASSERT_EQ(order[k], table[k].mergeKey()) << "entry " << k;
        EXPECT_EQ(choice.size(), 0u);
    }
}

// Keys taken over by a build order behave as inserted ones: a key that is
// there already changes nothing, a new one takes its place in the order.
TEST(MergeChoiceTest, TheBuildOrderGoesOnFromTheChosenKeys) {
    MergeChoice choice;
    choice.addExisting(2, 10, 0);
    choice.addExisting(1, 3, 1);
    choice.addPatch(2, 10, 0);
    BuildOrder order;
    choice.moveInto(order);
    order.insert(SortKey::merge(2, 10, SortKey::kPatch, 0));
    order.insert(SortKey::merge(1, 9, SortKey::kExisting, 4));
    const std::vector<SortKey> expected = {SortKey::merge(1, 3, SortKey::kExisting, 1),
                                           SortKey::merge(1, 9, SortKey::kExisting, 4),
                                           SortKey::merge(2, 10, SortKey::kPatch, 0)};
    EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin(), expected.end()));
}

}  // namespace
