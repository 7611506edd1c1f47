// Loads an image and asks every query of it; the answers must match an
// independent reading of the same bytes.
#include <cstring>

#include "archive/block_archive.h"
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz_support;

// Runs one image through load, queries, block reads, a reload and clear, comparing each answer
// with the `Image` that `readImage` built from the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = scratch() / "archive.mul";
    writeFile(path, data, size);
    const Bytes bytes(data, data + size);
    const Image img = readImage(bytes);

    archive::BlockArchive a;
    const bool loaded = a.load(path).ok();
    FUZZ_CHECK(loaded == img.loads);
    // A refused image must leave the archive empty, not half filled. The ids -1 to 32 reach one
    // step past both ends of the known range 0 to 31.
    if (!img.loads) {
        FUZZ_CHECK(a.recordCount() == 0);
        FUZZ_CHECK(a.index() == nullptr);
        FUZZ_CHECK(a.entryAt(0) == nullptr);
        FUZZ_CHECK(!a.isValidEntry(0));
        for (std::int32_t id = -1; id <= 32; ++id) FUZZ_CHECK(a.blocksOfFile(id) == 0);
        return 0;
    }

    const auto n = static_cast<std::int32_t>(img.records.size());
    FUZZ_CHECK(a.recordCount() == n);
    FUZZ_CHECK(a.fileSize() == img.length);
    FUZZ_CHECK(a.entryAt(-1) == nullptr && a.entryAt(n) == nullptr);
    FUZZ_CHECK(!a.isValidEntry(-1) && !a.isValidEntry(n));

    // Known ids are 0 to 16, 30 and 31, so 32 slots are enough as long as `knownFile` guards each
    // index.
    std::int32_t counts[32] = {};
    for (std::int32_t i = 0; i < n; ++i) {
        const archive::IndexEntry& want = img.records[static_cast<std::size_t>(i)];
        const archive::IndexEntry* got = a.entryAt(i);
        FUZZ_CHECK(got != nullptr);
        FUZZ_CHECK(got->file == want.file && got->block == want.block && got->offset == want.offset &&
                   got->size == want.size && got->extra == want.extra);
        const bool valid = validRecord(want, img.length);
        FUZZ_CHECK(a.isValidEntry(i) == valid);
        FUZZ_CHECK(a.isValidEntry(i, a.fileSize()) == valid);
        if (knownFile(want.file)) ++counts[want.file];
    }
    // `knownFile` is asked before `counts` is indexed, which keeps ids such as -2 or 40 out of the
    // array.
    for (std::int32_t id = -2; id <= 40; ++id)
        FUZZ_CHECK(a.blocksOfFile(id) == (knownFile(id) ? counts[id] : 0));

    // Block reads deliver the file's bytes and stop at its end, whatever
    // the record says.
    unsigned char buf[64];
    for (std::int32_t i = 0; i < n && i < 16; ++i) {
        const archive::IndexEntry& e = img.records[static_cast<std::size_t>(i)];
        // A size of zero or less must become 0 before the cast, or it would turn into a huge
        // unsigned count.
        const std::size_t want = e.size > 0 ? std::min<std::size_t>(static_cast<std::size_t>(e.size), sizeof buf) : 0;
        const std::size_t got = a.readAt(e.offset, buf, want);
        // With a length of 100, a record at offset 90 with size 40 wants 40 bytes and gets 10; at
        // offset 100 it gets 0.
        const std::size_t expect =
            e.offset < 0 || e.offset >= img.length
                ? 0
                : std::min<std::size_t>(want, static_cast<std::size_t>(img.length - e.offset));
        FUZZ_CHECK(got == expect);
        // Testing for 0 first means `data + e.offset` is formed only when the offset lies inside
        // the image.
        FUZZ_CHECK(got == 0 || std::memcmp(buf, data + e.offset, got) == 0);
        a.prefetchAt(e.offset, want);
    }

    // A second load starts from empty.
    FUZZ_CHECK(a.load(path).ok());
    FUZZ_CHECK(a.recordCount() == n);
    a.clear();
    // A cleared archive reports a file size of -1, which no loaded image can have.
    FUZZ_CHECK(a.recordCount() == 0 && a.fileSize() == -1 && a.entryAt(0) == nullptr);
    return 0;
}
