/*
 * Checks the keys that order archive records, the container that keeps them unique and sorted, and
 * the two-buffer sort on packed keys. Keys go in through insert() or, from a whole index at once,
 * through insertValid(), and walk() copies them out for comparison with a model: a written list, a
 * std::set, a loop of single inserts. The packed sort is held against std::stable_sort. Random
 * input comes from generators with fixed seeds, so a failure repeats with the same keys. Reading
 * and inserting are mixed, since the container has to stay right when it gets more keys after a
 * walk.
 */
#include "archive/sort_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/index_entry.h"
#include "archive/packed_sort.h"
#include "archive/sinks.h"
#include "archive/validity.h"

namespace {

using archive::BuildOrder;
using archive::IndexEntry;
using archive::SortKey;

// Auto stands beside the two fixed counts because it leaves the choice to BuildOrder. A test that
// loops over this table demands the same keys from all three.
constexpr BuildOrder::Threads kThreadModes[] = {BuildOrder::Threads::One, BuildOrder::Threads::Two,
                                                BuildOrder::Threads::Auto};

// Auto breaks out to the last return, so the function has a text to return after the switch and
// needs no default label. Without that label a compiler can warn when an enumerator is added.
const char* threadsName(BuildOrder::Threads t) {
    switch (t) {
        case BuildOrder::Threads::One: return "one thread";
        case BuildOrder::Threads::Two: return "two threads";
        case BuildOrder::Threads::Auto: break;
    }
    return "threads by size";
}

// Positions only.
class PositionLog final : public archive::ProgressSink {
public:
    void setStatusText(std::string_view) override {}
    void setRange(std::int32_t) override {}
    void setPosition(std::int32_t position) override { positions.push_back(position); }
    // Kept in call order, repeats included, so a skipped, doubled or reordered step differs from
    // the expected list.
    std::vector<std::int32_t> positions;
};

// The result is a plain vector, so one comparison covers the number of keys, their values and
// their order.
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
    // Plain text is two digits of file, eight of block, an underscore and eight of position: file
    // 1, block 5, position 7 give 01, 00000005, _ and 00000007. A merge key puts its origin letter
    // and a second underscore before the position. The widths are minimums: block 268435454 keeps
    // all nine of its digits.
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
        // For a merge key the block key runs up to and includes the origin letter, so 'P' and 'V'
        // records of one block have different block keys.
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
    // Fields rank as file, block, origin, position, and a later one counts when the earlier ones
    // are equal. Block 6 at position 99999999 therefore comes before block 7 at position 0, and
    // 'P' at position 50 before 'V' at position 1.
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
        // Eight-digit texts have 2 + 8 + 1 + 8 = 19 characters, or 21 with an origin letter and
        // its underscore; a ninth digit in one field makes 20 or 22. Those are left out because
        // bytes and numbers then disagree: "0299999999_" sorts after "02100000000_" by bytes, '9'
        // against '1', though its block is the smaller.
        const bool eightDigits = c.lo.text().size() == c.hi.text().size() &&
                                 (c.lo.text().size() == 19 || c.lo.text().size() == 21);
        if (eightDigits) {
            EXPECT_LT(c.lo.text(), c.hi.text());
        }

        BuildOrder order;
        // The larger key goes in first, so a container that kept the order of arrival would fail.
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
    // This repeat has other keys between it and its twin, while the second (1, 5, 7) follows
    // directly on the first. Both must be dropped, which leaves 4 of the 6 keys.
    order.insert(SortKey::plain(2, 7, 12));
    order.insert(SortKey::plain(1, 5, 7));
    order.insert(SortKey::plain(1, 5, 7));
    EXPECT_EQ(order.size(), 4u);
    EXPECT_EQ(walk(order), (std::vector<SortKey>{SortKey::plain(1, 5, 7), SortKey::plain(2, 7, 3),
                                                 SortKey::plain(2, 7, 12),
                                                 SortKey::plain(30, 1, 0)}));
    // The index counts in sorted order, not in order of arrival: this key was inserted first and
    // is the third smallest.
    EXPECT_EQ(order[2], SortKey::plain(2, 7, 12));
    // Inserting after a walk keeps the set right.
    order.insert(SortKey::plain(0, 0, 0));
    // This key is in the set already, so of the two inserts after the walk just (0, 0, 0) counts,
    // and the size goes from 4 to 5.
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
    // The flags combine. Sorted input and rising positions are the orderly arrivals, random input
    // is the disorderly one, and a wide mix adds a few keys with an extreme field to otherwise
    // ordinary ones.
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
    for (const auto threads : kThreadModes)
    for (const auto& mix : mixes) {
        SCOPED_TRACE(std::string(mix.name) + ", " + threadsName(threads));
        // Seeded anew in each round, so the three thread modes get the same keys for a given mix,
        // and a difference between them cannot come from the input.
        std::mt19937 rng(42);
        std::vector<SortKey> keys;
        for (int i = 0; i < 20000; ++i) {
            SortKey k;
            // Four files and 50 blocks for 20000 keys make many keys share a block, so origin and
            // position often decide the order. About one block in eight then moves to 100000000 or
            // just above, past eight digits.
            k.file = static_cast<std::int32_t>(rng() % 4) * 10;  // 0, 10, 20, 30
            k.block = static_cast<std::int32_t>(rng() % 50);
            if (rng() % 8 == 0) k.block = 100000000 + static_cast<std::int32_t>(rng() % 3);
            k.origin = rng() % 2 ? 'V' : 'P';
            // With 'p' each key becomes plain, with 'x' about one in three; with 'm' the letter
            // drawn above stays.
            if (mix.origins == 'p' || (mix.origins == 'x' && rng() % 3 == 0)) k.origin = SortKey::kPlain;
            k.position = mix.ascendingPositions ? i : static_cast<std::int32_t>(rng() % 1000);
            // About one key in a hundred gets a single extreme field. The rest stay ordinary, so
            // both kinds have to be ordered against each other in one container.
            if (mix.wide && rng() % 100 == 0) {
                switch (rng() % 4) {
                    case 0: k.file = -1; break;
                    case 1: k.file = 40; break;
                    case 2: k.block = 0x7FFFFFFF; break;
                    default: k.position = 0x7FFFFFFF; break;
                }
            }
            keys.push_back(k);
            // The copy follows its original and has the same position, so the ascending mixes
            // never step backwards in position.
            if (rng() % 5 == 0) keys.push_back(k);  // duplicates
        }
        if (mix.sorted) std::sort(keys.begin(), keys.end());
        BuildOrder order(threads);
        std::set<SortKey> reference;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            order.insert(keys[i]);
            reference.insert(keys[i]);
            // The size is asked for at keys 0, 7000, 14000 and so on, with more keys still to
            // come: repeats must already be left out of the count, and asking must not upset later
            // inserts.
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
    // The second round adds keys to an order that has been sorted and read, and whose earlier
    // spare space was overwritten, so anything wrongly kept in that space would show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 5000; ++i) {
            const SortKey key = SortKey::plain(static_cast<std::int32_t>(rng() % 17),
                                               static_cast<std::int32_t>(rng() % 1000),
                                               static_cast<std::int32_t>(rng() % 100000));
            order.insert(key);
            expected.insert(key);
        }
        // Asking comes first, then the filling, then the reading of the keys. Were the keys
        // compared before the filling, an overlap between the two would go unseen.
        std::uint64_t* spare = order.spareSpace();
        ASSERT_NE(spare, nullptr);
        // The space must hold at least one word for each key. All bits are set, so a key that
        // shared this memory would come out changed.
        std::fill(spare, spare + order.size(), ~std::uint64_t{0});
        EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin(), expected.end()));
    }
}

// insertValid against a loop of insert() over the valid records, on
// indexes of a few records: the same keys in the same order, whatever the
// thread count, and a progress step for every record, in order, whatever
// the order held before.
TEST(BuildOrder, InsertValidKeysWhatInsertingEachValidRecordKeys) {
    constexpr std::int64_t kFileLength = 1000;
    // The default offset 10 and size 5 fit the file length of 1000, so a record given by file and
    // block alone is valid whenever those two are.
    auto rec = [](std::int32_t file, std::int32_t block, std::int32_t offset = 10, std::int32_t size = 5) {
        return IndexEntry{file, block, offset, size, 0};
    };
    std::vector<IndexEntry> shuffled;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        IndexEntry e = rec(static_cast<std::int32_t>(rng() % 18), static_cast<std::int32_t>(rng() % 700));
        // File 17 fails the validity rule, so it is exchanged for 31. The files are then 0 to 16
        // and 31, and the invalid records in this index are the ones with size 0.
        if (e.file == 17) e.file = 31;
        if (rng() % 50 == 0) e.size = 0;               // invalid
        if (rng() % 60 == 0) e.block = 100000000 + static_cast<std::int32_t>(rng() % 5);  // nine digits
        shuffled.push_back(e);
    }
    std::vector<IndexEntry> sorted;
    // Record 1234 is file 2, block 234: file and block rise with the position, so the keys come in
    // sorted order.
    for (std::int32_t b = 0; b < 2000; ++b) sorted.push_back(rec(b / 500, b % 500));

    struct Case {
        const char* name;
        std::vector<IndexEntry> index;
    };
    // Some cases depend on where the middle of the index falls. In the one whose second half keys
    // first, files 30 and 16 stand in front of files 0 and 1, so two halves joined in index order
    // would be wrong.
    const Case cases[] = {
        {"empty", {}},
        {"one record", {rec(3, 4)}},
        {"one invalid record", {rec(17, 4)}},
        {"every record invalid", {rec(20, 1), rec(1, -1), rec(1, 1, 1000), rec(1, 1, 10, 0)}},
        {"duplicate blocks", {rec(2, 7), rec(1, 5), rec(2, 7), rec(0, 9), rec(2, 7)}},
        {"the second half keys before the first", {rec(30, 1), rec(16, 2), rec(0, 3), rec(0, 1), rec(1, 0)}},
        {"invalid records in the first half only", {rec(1, 1, -1), rec(40, 1), rec(1, 3), rec(1, 2), rec(1, 4), rec(1, 5)}},
        {"block 0x0FFFFFFE, file 31", {rec(31, 0x0FFFFFFE), rec(31, 0), rec(0, 0x0FFFFFFE)}},
        {"in order already", sorted},
        {"random, with repeats and invalid records", shuffled},
    };
    // What the order holds before: nothing; a key; a key that does not
    // pack, so that every key is kept wide.
    const std::vector<SortKey> before[] = {{}, {SortKey::plain(1, 5, 3)}, {SortKey::merge(2, 0, 'P', 1)},
                                          {SortKey::plain(-1, 0, 0)}};
    for (const auto threads : kThreadModes) {
        for (const auto& c : cases) {
            for (const auto& held : before) {
                std::string trace = c.name;
                trace.append(", ").append(threadsName(threads)).append(", holding ");
                trace.append(held.empty() ? std::string("nothing") : held[0].text());
                SCOPED_TRACE(trace);
                // The model uses one thread and single inserts whatever mode is under test, so it
                // does not share the path being checked.
                BuildOrder expected(BuildOrder::Threads::One);
                BuildOrder order(threads);
                for (const SortKey& k : held) {
                    expected.insert(k);
                    order.insert(k);
                }
                const auto n = static_cast<std::int32_t>(c.index.size());
                for (std::int32_t i = 0; i < n; ++i) {
                    const IndexEntry& e = c.index[static_cast<std::size_t>(i)];
                    // A key's position is the record's place in the whole index, so invalid
                    // records leave gaps: where records 0 and 1 are invalid, the first key has
                    // position 2, not 0.
                    if (archive::isValid(e, kFileLength)) expected.insert(SortKey::plain(e.file, e.block, i));
                }
                PositionLog progress;
                order.insertValid(c.index.data(), n, kFileLength, progress);
                std::vector<std::int32_t> steps(static_cast<std::size_t>(n));
                for (std::int32_t i = 0; i < n; ++i) steps[static_cast<std::size_t>(i)] = i;
                // Invalid records are steps too, and keys held before do not shift the count: it
                // runs from 0 to n - 1, and is empty for an empty index.
                EXPECT_EQ(progress.positions, steps);
                EXPECT_EQ(walk(order), walk(expected));
                // More keys after the build go into the same set.
                order.insert(SortKey::plain(0, 0, 0));
                expected.insert(SortKey::plain(0, 0, 0));
                EXPECT_EQ(walk(order), walk(expected));
            }
        }
    }
}

// The sort on two threads against std::stable_sort by file and block, on
// keys whose varying bits give no inner pass, one, and two.
TEST(BuildOrder, SortByBlockIsStableOnOneOrTwoThreads) {
    // Both numbers are limits that are not reached themselves: 40 blocks means block numbers 0 to
    // 39.
    struct Case {
        const char* name;
        std::uint32_t files;
        std::uint32_t blocks;
    };
    const Case cases[] = {{"a few blocks", 2, 40}, {"blocks below 2^12", 19, 4096},
                          {"blocks below 2^28", 19, 0x0FFFFFFF}};
    for (const auto& c : cases) {
        for (const std::size_t n : {std::size_t{1}, std::size_t{32}, std::size_t{33}, std::size_t{20000}}) {
            for (const bool two : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + (two ? ", two threads" : ""));
                std::mt19937 rng(11);
                std::vector<std::uint64_t> keys(n);
                // Has to be given each key before the sort receives it, since a key left out could
                // hide a bit that varies.
                archive::BlockBits bits;
                for (std::size_t i = 0; i < n; ++i) {
                    // The position bits number the keys, to see stability.
                    keys[i] = std::uint64_t{rng() % c.files} << BuildOrder::kFileShift |
                              std::uint64_t{rng() % c.blocks} << BuildOrder::kBlockShift |
                              std::uint64_t{i};
                    bits.add(keys[i]);
                }
                // Copied before the sort runs, because sortByBlock() gets a writable pointer to
                // the keys.
                std::vector<std::uint64_t> expected = keys;
                std::stable_sort(expected.begin(), expected.end(), [](std::uint64_t a, std::uint64_t b) {
                    // Shifting the position away makes two keys of one block equal, and
                    // std::stable_sort then leaves them in the order in which they were numbered.
                    return a >> BuildOrder::kBlockShift < b >> BuildOrder::kBlockShift;
                });
                std::vector<std::uint64_t> other(n);
                // The sorted keys are read through the returned pointer, with no assumption about
                // which of the two buffers holds them.
                const std::uint64_t* result = archive::sortByBlock(keys.data(), other.data(), n, bits, two);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), result));
            }
        }
    }
}

}  // namespace
