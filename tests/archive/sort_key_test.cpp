#include "archive/sort_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace {

using archive::BuildOrder;
using archive::SortKey;

std::vector<SortKey> walk(const BuildOrder& order) {
    std::vector<SortKey> out;
    for (const SortKey& k : order) out.push_back(k);
    return out;
}

TEST(SortKey, Text) {
    struct Case {
        SortKey key;
        const char* text;
        const char* blockKey;
        const char* index;
    };
    const Case cases[] = {
        {SortKey::plain(1, 5, 7), "0100000005_00000007", "0100000005_", "00000007"},
        {SortKey::plain(0, 9, 1), "0000000009_00000001", "0000000009_", "00000001"},
        {SortKey::merge(30, 12345678, 'V', 99999999), "3012345678_V_99999999", "3012345678_V",
         "99999999"},
        {SortKey::merge(2, 0, 'P', 0), "0200000000_P_00000000", "0200000000_P", "00000000"},
        // Nine digits simply make the text longer.
        {SortKey::merge(4, 268435454, 'P', 123456789), "04268435454_P_123456789", "04268435454_P",
         "123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.key.text(), c.text);
        if (c.key.origin != SortKey::kPlain) {
            EXPECT_EQ(c.key.blockKeyText(), c.blockKey);
        }
        EXPECT_EQ(c.key.indexText(), c.index);
    }
}

// Pairs of keys in increasing order. Where both keys have at most eight
// digits the order must also be the byte order of their texts.
TEST(SortKey, Order) {
    struct Case {
        SortKey lo, hi;
    };
    const Case cases[] = {
        {SortKey::plain(0, 9, 1), SortKey::plain(1, 5, 7)},
        {SortKey::plain(16, 99999999, 0), SortKey::plain(30, 0, 0)},
        {SortKey::plain(30, 5, 0), SortKey::plain(31, 0, 0)},
        {SortKey::plain(2, 7, 3), SortKey::plain(2, 7, 12)},
        {SortKey::plain(2, 6, 99999999), SortKey::plain(2, 7, 0)},
        {SortKey::merge(2, 7, 'P', 50), SortKey::merge(2, 7, 'V', 1)},
        {SortKey::merge(2, 7, 'V', 1), SortKey::merge(2, 8, 'P', 0)},
        {SortKey::merge(2, 7, 'P', 1), SortKey::merge(2, 7, 'P', 2)},
        // Beyond eight digits the order stays numeric.
        {SortKey::plain(2, 99999999, 0), SortKey::plain(2, 100000000, 0)},
        {SortKey::plain(2, 200000000, 5), SortKey::plain(2, 268435454, 0)},
        {SortKey::plain(2, 7, 99999999), SortKey::plain(2, 7, 100000000)},
        {SortKey::merge(2, 150000000, 'P', 3), SortKey::merge(2, 150000000, 'V', 0)},
        {SortKey::merge(2, 7, 'V', 99999999), SortKey::merge(2, 7, 'V', 134217727)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lo.text() + " < " + c.hi.text());
        EXPECT_LT(c.lo, c.hi);
        const bool eightDigits = c.lo.text().size() == c.hi.text().size() &&
                                 (c.lo.text().size() == 19 || c.lo.text().size() == 21);
        if (eightDigits) {
            EXPECT_LT(c.lo.text(), c.hi.text());
        }

        BuildOrder order;
        order.insert(c.hi);
        order.insert(c.lo);
        EXPECT_EQ(walk(order), (std::vector<SortKey>{c.lo, c.hi}));
    }
}

TEST(BuildOrder, KeepsKeysUniqueAndOrdered) {
    BuildOrder order;
    EXPECT_TRUE(order.empty());
    order.insert(SortKey::plain(2, 7, 12));
    order.insert(SortKey::plain(30, 1, 0));
    order.insert(SortKey::plain(2, 7, 3));
    order.insert(SortKey::plain(2, 7, 12));
    order.insert(SortKey::plain(1, 5, 7));
    order.insert(SortKey::plain(1, 5, 7));
    EXPECT_EQ(order.size(), 4u);
    EXPECT_EQ(walk(order), (std::vector<SortKey>{SortKey::plain(1, 5, 7), SortKey::plain(2, 7, 3),
                                                 SortKey::plain(2, 7, 12),
                                                 SortKey::plain(30, 1, 0)}));
    EXPECT_EQ(order[2], SortKey::plain(2, 7, 12));
    // Inserting after a walk keeps the set right.
    order.insert(SortKey::plain(0, 0, 0));
    order.insert(SortKey::plain(2, 7, 3));
    EXPECT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], SortKey::plain(0, 0, 0));
    order.clear();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(order.begin(), order.end());
}

// Against a std::set, with keys of every kind: packable ones, nine-digit
// blocks, and keys no valid record gives (negative fields, big files, plain
// and merge keys mixed) that must still be kept in the same order.
TEST(BuildOrder, AgreesWithAnOrderedSet) {
    struct Mix {
        const char* name;
        bool wide;       // include keys that do not pack
        char origins;    // 'm': 'P' and 'V'; 'x': plain, 'P' and 'V'; 'p': plain
        bool sorted;     // insert in order
        bool ascendingPositions = false;  // as when keying an index in order
    };
    const Mix mixes[] = {{"packed random", false, 'm', false},
                         {"packed sorted", false, 'm', true},
                         {"plain random", false, 'p', false},
                         {"wide random", true, 'm', false},
                         {"plain and merge", false, 'x', false},
                         {"wide sorted", true, 'x', true},
                         {"positions ascending", false, 'm', false, true},
                         {"plain, positions ascending", false, 'p', false, true}};
    for (const auto& mix : mixes) {
        SCOPED_TRACE(mix.name);
        std::mt19937 rng(42);
        std::vector<SortKey> keys;
        for (int i = 0; i < 20000; ++i) {
            SortKey k;
            k.file = static_cast<std::int32_t>(rng() % 4) * 10;  // 0, 10, 20, 30
            k.block = static_cast<std::int32_t>(rng() % 50);
            if (rng() % 8 == 0) k.block = 100000000 + static_cast<std::int32_t>(rng() % 3);
            k.origin = rng() % 2 ? 'V' : 'P';
            if (mix.origins == 'p' || (mix.origins == 'x' && rng() % 3 == 0)) k.origin = SortKey::kPlain;
            k.position = mix.ascendingPositions ? i : static_cast<std::int32_t>(rng() % 1000);
            if (mix.wide && rng() % 100 == 0) {
                switch (rng() % 4) {
                    case 0: k.file = -1; break;
                    case 1: k.file = 40; break;
                    case 2: k.block = 0x7FFFFFFF; break;
                    default: k.position = 0x7FFFFFFF; break;
                }
            }
            keys.push_back(k);
            if (rng() % 5 == 0) keys.push_back(k);  // duplicates
        }
        if (mix.sorted) std::sort(keys.begin(), keys.end());
        BuildOrder order;
        std::set<SortKey> reference;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            order.insert(keys[i]);
            reference.insert(keys[i]);
            if (i % 7000 == 0) {
                ASSERT_EQ(order.size(), reference.size());
            }
        }
        EXPECT_EQ(walk(order), std::vector<SortKey>(reference.begin(), reference.end()));
    }
}

// The space a sort leaves behind is the writer's to fill: using all of it
// must not disturb the keys, also after more keys came in and were sorted.
TEST(BuildOrder, SpareSpaceIsApartFromTheKeys) {
    BuildOrder order;
    std::set<SortKey> expected;
    for (std::int32_t i = 0; i < 3; ++i) {
        order.insert(SortKey::plain(0, i, i));
        expected.insert(SortKey::plain(0, i, i));
    }
    EXPECT_EQ(order.spareSpace(), nullptr);  // in order already: no sort, no space

    std::mt19937 rng(3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 5000; ++i) {
            const SortKey key = SortKey::plain(static_cast<std::int32_t>(rng() % 17),
                                               static_cast<std::int32_t>(rng() % 1000),
                                               static_cast<std::int32_t>(rng() % 100000));
            order.insert(key);
            expected.insert(key);
        }
        std::uint64_t* spare = order.spareSpace();
        ASSERT_NE(spare, nullptr);
        std::fill(spare, spare + order.size(), ~std::uint64_t{0});
        EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin(), expected.end()));
    }
}

}  // namespace
