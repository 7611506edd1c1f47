/*
 * Checks a table keyed by file, block and origin letter, first with short hand-written call
 * sequences and then with 20000 random steps per round repeated on a std::map. The hand-written
 * tests read the table back as text through linesOf, so a wrong key, position or order shows up in
 * one comparison. The random test compares the entries' fields instead and takes the expected
 * order from the map's sorted walk.
 */
#include "merge/join_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using merge::JoinTable;

// The table's content as lines "<block key> <index text>", in walk order.
std::vector<std::string> linesOf(const JoinTable& table) {
    std::vector<std::string> out;
    // Nothing is sorted here: the lines keep the order in which the table hands out its entries.
    // File 2, block 7, origin V at position 9 reads "0200000007_V 00000009".
    for (std::size_t k = 0; k < table.size(); ++k) {
        const archive::SortKey key = table[k].mergeKey();
        out.push_back(key.blockKeyText() + " " + key.indexText());
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(JoinTableTest, SetInsertsOrOverwritesAndRemoveDrops) {
    struct Case {
        const char* name;
        void (*fill)(JoinTable&);
        Lines expected;
    };
    const Case cases[] = {
        {"empty", [](JoinTable&) {}, {}},
        {"the last set of a key wins",
         [](JoinTable& t) {
             t.set(2, 7, 'V', 3);
             t.set(2, 7, 'V', 9);
         },
         {"0200000007_V 00000009"}},
        {"remove of an existing key",
         [](JoinTable& t) {
             t.set(2, 7, 'V', 3);
             t.set(2, 8, 'V', 4);
             t.remove(2, 7, 'V');
         },
         {"0200000008_V 00000004"}},
        {"remove of an absent key changes nothing",
         [](JoinTable& t) {
             t.set(2, 7, 'V', 3);
             t.remove(2, 7, 'P');
             t.remove(5, 1, 'V');
         },
         {"0200000007_V 00000003"}},
        {"set after remove inserts again",
         [](JoinTable& t) {
             t.set(2, 7, 'V', 3);
             t.remove(2, 7, 'V');
             t.set(2, 7, 'V', 5);
         },
         {"0200000007_V 00000005"}},
        {"origins are different keys, P first",
         [](JoinTable& t) {
             t.set(2, 7, 'V', 3);
             t.set(2, 7, 'P', 1);
         },
         {"0200000007_P 00000001", "0200000007_V 00000003"}},
        {"ordered by file, then block, numerically",
         [](JoinTable& t) {
             t.set(31, 0, 'V', 0);
             t.set(30, 5, 'P', 1);
             t.set(3, 0, 'V', 2);
             t.set(2, 10, 'V', 3);
             t.set(2, 9, 'P', 4);
             t.set(16, 100000000, 'V', 5);
             // Set after block 100000000 but expected before it. Compared as text, "16100000000"
             // would precede "1699999999", so this pair fails if the order is taken from the key's
             // text.
             t.set(16, 99999999, 'V', 6);
             // The block is 268435454, the largest used here, yet the entry comes first because
             // file 0 decides before the block is looked at.
             t.set(0, 0x0FFFFFFE, 'P', 7);
         },
         {"00268435454_P 00000007", "0200000009_P 00000004", "0200000010_V 00000003",
          "0300000000_V 00000002", "1699999999_V 00000006", "16100000000_V 00000005",
          "3000000005_P 00000001", "3100000000_V 00000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinTable table;
        c.fill(table);
        EXPECT_EQ(linesOf(table), c.expected);
        EXPECT_EQ(table.size(), c.expected.size());
    }
}

TEST(JoinTableTest, ChangesAfterAWalkAreSeenByTheNextWalk) {
    JoinTable table;
    table.set(1, 1, 'V', 0);
    table.set(1, 2, 'V', 1);
    ASSERT_EQ(table.size(), 2u);
    // The table has been read once by now, so nothing kept from that read may hide the remove, the
    // overwrite and the new first key that follow.
    table.remove(1, 1, 'V');
    table.set(1, 2, 'V', 7);
    table.set(0, 0, 'P', 2);
    EXPECT_EQ(linesOf(table), (Lines{"0000000000_P 00000002", "0100000002_V 00000007"}));
    table.clear();
    EXPECT_TRUE(table.empty());
}

// The merge's pattern of calls on random keys, against an ordered map of
// the same semantics; with and without positions that need more than the
// packed form's bits.
TEST(JoinTableTest, AgreesWithAnOrderedMap) {
    for (const bool largePositions : {false, true}) {
        SCOPED_TRACE(largePositions ? "positions past 2^27" : "small positions");
        std::mt19937 rng(largePositions ? 7 : 3);
        std::uniform_int_distribution<std::int32_t> file(0, 31);
        std::uniform_int_distribution<std::int32_t> block(0, 40);
        std::map<std::tuple<std::int32_t, std::int32_t, char>, std::int32_t> reference;
        JoinTable table;
        for (std::int32_t i = 0; i < 20000; ++i) {
            const std::int32_t f = file(rng);
            // One step in seven mirrors the block to the top of the range, 268435414 to 268435454.
            // That leaves 32 * 82 = 2624 possible pairs of file and block, so 12000 sets must
            // overwrite many keys.
            const std::int32_t b = (i % 7 == 0) ? 0x0FFFFFFE - block(rng) : block(rng);
            const std::int32_t position =
                largePositions && i > 10000 ? (1 << 27) + i : i;
            if (i < 12000) {
                table.set(f, b, 'V', position);
                reference[{f, b, 'V'}] = position;
            } else {
                // From step 12000 on, the V key is dropped and a P key takes its place. The V key
                // may be absent already, which both containers must accept.
                table.remove(f, b, 'V');
                reference.erase({f, b, 'V'});
                table.set(f, b, 'P', position);
                reference[{f, b, 'P'}] = position;
            }
        }
        ASSERT_EQ(table.size(), reference.size());
        std::size_t k = 0;
        // The map orders its tuples by file, block and origin, with 'P' before 'V'. The size check
        // above keeps k inside the table.
        for (const auto& [key, position] : reference) {
            const JoinTable::Entry e = table[k++];
            ASSERT_EQ(std::tie(e.file, e.block, e.origin, e.position),
                      std::tie(std::get<0>(key), std::get<1>(key), std::get<2>(key), position))
                << "entry " << (k - 1);
        }
    }
}

}  // namespace
