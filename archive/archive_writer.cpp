#include "archive/archive_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/file_system.h"
#include "archive/large_memory.h"
#include "archive/prefetch.h"
#include "archive/status.h"

namespace archive {

namespace {

// Block bytes travel through one buffer of this size. It is larger than the
// output's own buffer, so full chunks go to the disk without another copy.
constexpr std::size_t kCopyBufferSize = std::size_t{4} << 20;

// How many keys ahead the passes ask for the records (and, one step later,
// the block bytes) they will need: the index and the blocks are read in key
// order, which is random order in memory. Further ahead (32 to 64) was
// slower on 5 million blocks of 16 bytes: the fetched lines were gone again
// before they were used.
constexpr std::size_t kAhead = 16;

// A block of at least this length, or a run of blocks that lie back to back
// in their source and together are, is copied by the operating system, file
// to file: its bytes are copied once, inside the system, instead of read
// into the buffer and written out again. Each such call costs far more than
// a read (on Linux, 13-20 us of processor time a call, cold or warm, against
// about 1 us for a read of a few KiB), which a copy saved pays back only
// from some tens of KiB on: at 4 KiB, half the blocks of 100,000 of
// 200 B-8 KiB took a system call each and the patch of such an archive spent
// three times the processor time it spends now. A run stops growing at the
// upper bound so that progress still moves along.
constexpr std::int64_t kShortestRun = std::int64_t{64} << 10;
constexpr std::int64_t kLongestRun = std::int64_t{64} << 20;

// Where short blocks are read through the source's view, every fault on it
// maps a run of pages around the block. After this many bytes copied by the
// system, the pages touched so far are let go (the system keeps them
// cached; the run of pages read around a block still helps the copies that
// follow).
constexpr std::int64_t kReleaseViewEvery = std::int64_t{64} << 20;

// Blocks shorter than this on average are read through the sources' views,
// where one page holds many of them and each fault brings in its
// neighbours. Longer ones are read by read calls straight into the output's
// buffer: a view read at random places grows towards the whole file in the
// process (356 MB for the patch of a 421 MB archive of blocks of
// 200 B-8 KiB), and letting its pages go often enough to bound that costs a
// fault a block, more than a read.
constexpr std::int64_t kViewBelow = 512;

// Where the blocks of an archive of this many records begin: after its
// header and index.
std::int64_t dataStartOf(std::size_t records) {
    return static_cast<std::int64_t>(kHeaderSize) + static_cast<std::int64_t>(records * kEntrySize);
}

// Where the blocks of a loaded archive begin.
std::int64_t dataStartOf(const BlockArchive& archive) {
    return dataStartOf(static_cast<std::size_t>(std::max<std::int32_t>(archive.recordCount(), 0)));
}

WriteResult failure(std::string error, std::int32_t shortBlocks = 0, Status output = {}) {
    WriteResult r;
    r.ok = false;
    r.shortBlocks = shortBlocks;
    r.error = std::move(error);
    r.status = std::move(output);
    return r;
}

// The one or two archives of a BlockSource, with their indexes at hand, so
// that the passes reach a key's record without BlockSource's checks. Only
// for keys that the plan pass has found to name a record.
class Records {
public:
    explicit Records(const BlockSource& source)
        : archives_{&source.archiveOf(SortKey::merge(0, 0, SortKey::kExisting, 0)),
                    &source.archiveOf(SortKey::merge(0, 0, SortKey::kPatch, 0))},
          indexes_{archives_[0]->index(), archives_[1]->index()} {}

    // Side 0 is the existing (or only) archive, 1 the patch archive.
    bool oneArchive() const { return archives_[0] == archives_[1]; }
    // How many archives there are: the sides are 0 up to this.
    std::size_t archiveCount() const { return oneArchive() ? 1 : 2; }
    BlockArchive& archive(std::size_t side) const { return *archives_[side]; }
    IndexEntry& entry(std::size_t side, std::size_t position) const { return indexes_[side][position]; }

private:
    std::array<BlockArchive*, 2> archives_;
    std::array<IndexEntry*, 2> indexes_;
};

// Which archive and which of its records each key names, read straight
// from the packed keys where there are some: the passes below need no
// more of a key, and walk millions of them.
class KeyRefs {
public:
    explicit KeyRefs(const BuildOrder& order)
        : order_(order), packed_(order.packedKeys()),
          lowIsPatch_(order.lowOrigin() == SortKey::kPatch) {}

    // 0 for the existing (or only) archive, 1 for the patch archive.
    std::size_t side(std::size_t k) const {
        if (!packed_) return order_[k].origin == SortKey::kPatch ? 1 : 0;
        return lowIsPatch_ && ((packed_[k] >> BuildOrder::kOriginShift) & 1) == 0 ? 1 : 0;
    }
    // The key's index position, never negative.
    std::size_t position(std::size_t k) const {
        if (!packed_) return static_cast<std::size_t>(order_[k].position);
        return static_cast<std::size_t>(packed_[k] & BuildOrder::kPositionMask);
    }

private:
    const BuildOrder& order_;
    const std::uint64_t* packed_;
    bool lowIsPatch_;
};

// Pass 1, the plan: every key names a record, and the blocks' total length
// (negative sizes count as 0). The keys are in key order, the records in
// random order; rather than visiting the records in that order, this marks
// each named position in a bitmap (small enough to stay in cache) and then
// sums the marked records in index order. Returns false, with why, when a
// key names no record.
bool planLayout(const BuildOrder& order, const Records& records, std::int64_t& length,
                std::string& error) {
    struct Marks {
        const BlockArchive* archive = nullptr;
        std::vector<std::uint64_t> bits;
    };
    std::array<Marks, 2> marks;
    for (std::size_t side = 0; side < 2; ++side) {
        marks[side].archive = &records.archive(side);
        marks[side].bits.assign(static_cast<std::size_t>(marks[side].archive->recordCount()) / 64 + 1, 0);
    }

    auto blockSize = [](const IndexEntry& e) { return static_cast<std::int64_t>(std::max<std::int32_t>(e.size, 0)); };
    std::int64_t sum = 0;
    const bool oneArchive = records.oneArchive();
    const KeyRefs keys(order);
    const std::size_t n = order.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t position = keys.position(k);
        Marks& m = marks[oneArchive ? 0 : keys.side(k)];
        // A position is an int32 (a negative one comes back as itself).
        const IndexEntry* e = m.archive->entryAt(static_cast<std::int32_t>(position));
        if (!e) {
            error = "key " + order[k].text() + " names no record";
            return false;
        }
        const std::size_t word = position / 64;
        const std::uint64_t bit = std::uint64_t{1} << (position % 64);
        if (m.bits[word] & bit) {
            sum += blockSize(*e);  // a second key for the same record
        } else {
            m.bits[word] |= bit;
        }
    }
    const int archives = oneArchive ? 1 : 2;
    for (int i = 0; i < archives; ++i) {
        const Marks& m = marks[static_cast<std::size_t>(i)];
        const IndexEntry* index = m.archive->index();
        for (std::size_t w = 0; w < m.bits.size(); ++w) {
            for (std::uint64_t bits = m.bits[w]; bits != 0; bits &= bits - 1)
                sum += blockSize(index[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))]);
        }
    }
    length = sum;
    return true;
}

// Writes buffers to a file on a thread of its own, one at a time, in the
// order they are handed over, so that the copy of a full buffer into the
// system's cache (for an archive in the cache, as much work as reading its
// blocks was) runs beside the work that fills the next one. Where no thread
// can be started, each buffer is written at once instead.
class WriteBehind {
public:
    explicit WriteBehind(WritableFile& out) : out_(out) {}
    ~WriteBehind() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Starts writing the size bytes at p, which must stay untouched until
    // wait() returns. Waits for the previous write first; when that one
    // failed, nothing is started and its failure is returned.
    Status post(const unsigned char* p, std::size_t size) {
        if (Status previous = wait(); !previous) return previous;
        if (!thread_.joinable() && !startThread()) return out_.write(p, size);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job_ = p;
            jobSize_ = size;
            busy_ = true;
        }
        wake_.notify_all();
        return {};
    }

    // Waits until no write is in flight: what the last one said.
    Status wait() {
        if (!thread_.joinable()) return {};
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        return std::exchange(result_, Status{});
    }

private:
    bool startThread() {
        try {
            thread_ = std::thread([this] { serve(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_) return;
            const unsigned char* p = job_;
            const std::size_t size = jobSize_;
            lock.unlock();
            Status written = out_.write(p, size);
            lock.lock();
            result_ = std::move(written);
            busy_ = false;
            done_.notify_all();
        }
    }

    WritableFile& out_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a job or the stop was posted
    std::condition_variable done_;  // the job in flight ended
    const unsigned char* job_ = nullptr;
    std::size_t jobSize_ = 0;
    bool busy_ = false;  // a job is posted and not yet written
    bool stop_ = false;
    Status result_;  // the last job's, until wait() hands it out
    std::thread thread_;
};

// The output's bytes gather here and go to the file a full buffer at a
// time. There are two buffers: while one is being written (WriteBehind),
// the other fills.
class OutputBuffer {
public:
    explicit OutputBuffer(WritableFile& out)
        : out_(out), behind_(out), p_(static_cast<unsigned char*>(allocateLarge(kCopyBufferSize))) {}
    ~OutputBuffer() {
        (void)behind_.wait();
        freeLarge(p_, kCopyBufferSize);
        freeLarge(other_, kCopyBufferSize);
    }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    bool allocated() const { return p_ != nullptr; }
    std::size_t room() const { return kCopyBufferSize - fill_; }
    // Where the next bytes go; advance() counts them in.
    unsigned char* end() { return p_ + fill_; }
    void advance(std::size_t n) { fill_ += n; }
    // Hands what is gathered to the file and goes on in the other buffer
    // (or, without memory for a second one, waits for the write); false
    // when the file failed (failure() says why), with no write in flight.
    bool drain() {
        if (fill_ == 0) return failure_.ok();
        if (!other_) other_ = static_cast<unsigned char*>(allocateLarge(kCopyBufferSize));
        note(behind_.post(p_, fill_));
        fill_ = 0;
        if (!other_) {
            note(behind_.wait());
        } else if (failure_.ok()) {
            std::swap(p_, other_);
        }
        return failure_.ok();
    }
    // Waits for the write in flight and writes the rest itself: the file
    // then has every byte handed to it, as it must before anything else
    // calls on it. False when the file failed.
    bool settle() {
        note(behind_.wait());
        if (fill_ != 0 && failure_.ok()) note(out_.write(p_, fill_));
        fill_ = 0;
        return failure_.ok();
    }
    // Hands every byte on to the system; false when the file failed.
    bool flush() {
        if (settle()) note(out_.flush());
        return failure_.ok();
    }
    // The output's first failure; complete once drain() or settle() has
    // returned false, or flush() has returned.
    const Status& failure() const { return failure_; }

private:
    void note(Status s) {
        if (!s && failure_) failure_ = std::move(s);
    }

    WritableFile& out_;
    WriteBehind behind_;
    Status failure_;
    unsigned char* p_;
    unsigned char* other_ = nullptr;  // the second buffer, once needed
    std::size_t fill_ = 0;
};

// Where each block comes from, in key order, so that the block pass reads a
// list front to back instead of the index at random: one 64-bit word a
// block, the offset in the low half, the size in the high half. It lives in
// the space the keys' sort was done with, where there is one: memory
// touched for the first time is slow to come by.
class BlockList {
public:
    struct From {
        std::int32_t offset;
        std::int32_t size;
    };

    BlockList(std::size_t n, std::uint64_t* spare) : p_(spare) {
        if (!p_) {
            bytes_ = n * sizeof(std::uint64_t);
            p_ = static_cast<std::uint64_t*>(allocateLarge(bytes_));
            owned_ = true;
        }
    }
    ~BlockList() {
        if (owned_) freeLarge(p_, bytes_);
    }
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    bool allocated() const { return p_ != nullptr; }
    void set(std::size_t k, std::int32_t offset, std::int32_t size) {
        p_[k] = static_cast<std::uint32_t>(offset) | std::uint64_t{static_cast<std::uint32_t>(size)} << 32;
    }
    From operator[](std::size_t k) const {
        return {static_cast<std::int32_t>(static_cast<std::uint32_t>(p_[k])),
                static_cast<std::int32_t>(static_cast<std::uint32_t>(p_[k] >> 32))};
    }

private:
    std::size_t bytes_ = 0;
    std::uint64_t* p_ = nullptr;
    bool owned_ = false;
};

std::size_t sizeOf(const BlockList::From& f) {
    return static_cast<std::size_t>(std::max<std::int32_t>(f.size, 0));
}

// A read of want bytes into to delivered got: the part it did not deliver
// (the source ended, or the read failed) becomes zeros, so that every later
// offset still holds. Whether there was such a part.
bool zeroFillRest(void* to, std::size_t got, std::size_t want) {
    if (got >= want) return false;
    std::memset(static_cast<unsigned char*>(to) + got, 0, want - got);
    return true;
}

// Pass 2: the count and the index, with every new offset computed up front
// from the sizes. Each source record's offset is rewritten here, after its
// old value went to the list: a record that two keys name is read the
// second time from where the first copy put it, as copying one block after
// the other would. False when the output failed.
bool writeIndex(OutputBuffer& buffer, const BuildOrder& order, const Records& records,
                std::int64_t dataStart, BlockList& from) {
    const std::size_t n = order.size();
    const KeyRefs keys(order);
    encodeInt32(buffer.end(), static_cast<std::int32_t>(n));
    buffer.advance(kHeaderSize);
    std::int64_t next = dataStart;
    for (std::size_t k = 0; k < n;) {
        if (buffer.room() < kEntrySize && !buffer.drain()) return false;
        // As many records as the buffer takes, without looking at it again.
        const std::size_t end = std::min(n, k + buffer.room() / kEntrySize);
        unsigned char* p = buffer.end();
        for (; k < end; ++k, p += kEntrySize) {
            if (k + kAhead < n) {
                // A record can straddle two cache lines; both are asked for.
                const auto* soon = reinterpret_cast<const unsigned char*>(
                    &records.entry(keys.side(k + kAhead), keys.position(k + kAhead)));
                prefetchMemory(soon);
                prefetchMemory(soon + kEntrySize - 1);
            }
            IndexEntry& e = records.entry(keys.side(k), keys.position(k));
            from.set(k, e.offset, e.size);
            e.offset = static_cast<std::int32_t>(next);
            encodeEntry(p, e);
            next += std::max<std::int32_t>(e.size, 0);
        }
        buffer.advance(static_cast<std::size_t>(p - buffer.end()));
    }
    return true;
}

// The blocks are read in key order, at random places in their files. A
// thread of its own asks the system to read the files in their own order
// meanwhile, both together, each its share a step: a file not in the
// system's cache then comes in at the disk's pace while the copy goes on,
// rather than one wait for the disk per block, or the copy waiting until
// the whole file is in. The hints change no result; for small sources, or
// without a thread, they are all given before the copy starts.
class ReadAhead {
public:
    explicit ReadAhead(const Records& records) {
        for (std::size_t side = 0; side < records.archiveCount(); ++side) {
            const BlockArchive& a = records.archive(side);
            const std::int64_t from = dataStartOf(a);
            if (a.lengthAtLoad() > from) files_.push_back({&a, from, a.lengthAtLoad()});
        }
        std::int64_t total = 0;
        for (const File& f : files_) total += f.end - f.at;
        if (total == 0) return;
        for (File& f : files_) f.share = std::max<std::int64_t>(kStep * (f.end - f.at) / total, 1 << 17);
        if (total < kThreadFrom) {
            run();
            return;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            run();
        }
    }
    ~ReadAhead() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

private:
    // Bytes asked for a step, over every file: small enough that a copy
    // that ends early does not wait long for the thread.
    static constexpr std::int64_t kStep = std::int64_t{8} << 20;
    // Below this many bytes in all the hints are given at once: they are
    // queued in a moment, and a thread's own costs (its stack, and the
    // memory arena the C library reserves for it) would outweigh them.
    static constexpr std::int64_t kThreadFrom = std::int64_t{64} << 20;

    struct File {
        const BlockArchive* archive;
        std::int64_t at;   // the next byte to ask for
        std::int64_t end;  // the file's length at load
        std::int64_t share = 0;  // bytes a step: its part of kStep
    };

    void run() {
        for (bool more = true; more && !stop_;) {
            more = false;
            for (File& f : files_) {
                const std::int64_t count = std::min(f.share, f.end - f.at);
                if (count <= 0) continue;
                f.archive->willRead(f.at, count);
                f.at += count;
                more = more || f.at < f.end;
            }
        }
    }

    std::vector<File> files_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Pass 3: the blocks, back to back, each read from where the list says,
// with progress position k + 1 after the k-th.
class BlockCopy {
public:
    // viaView: whether short blocks are read through the sources' views
    // (blocks of a few bytes, many to a page) or by read calls.
    BlockCopy(OutputBuffer& buffer, WritableFile& out, const BuildOrder& order,
              const Records& records, const BlockList& from, ProgressSink& progress, bool viaView)
        : buffer_(buffer), out_(out), keys_(order), records_(records), from_(from),
          progress_(progress), n_(order.size()), viaView_(viaView) {
        if (!viaView_)
            for (auto& q : queued_) q.reserve(kQueued);
    }

    // False when the output failed.
    bool run() {
        for (std::size_t k = 0; k < n_;) {
            const BlockList::From f = from_[k];
            const BlockArchive& archive = archiveOf(k);

            // A long block, or blocks that already lie back to back in one
            // source file (an archive that is sorted, or nearly), go out in
            // one copy inside the operating system when they are long
            // enough to pay for the call.
            if (kernelCopy_ && f.offset >= 0 && f.size >= 0 &&
                (f.size >= kShortestRun || continuesRun(k, f))) {
                const auto [runEnd, runLength] = runFrom(k, kLongestRun);
                if (runLength >= kShortestRun) {
                    finishReads();
                    bool copied = false;
                    if (!copyRun(archive, k, runEnd, f.offset, runLength, copied)) return false;
                    if (copied) {
                        k = runEnd;
                        continue;
                    }
                    // The system cannot copy between these files: this block
                    // again, through the buffer.
                }
            }

            // Shorter blocks back to back: one read for as many as the
            // buffer takes.
            if (!viaView_ && f.offset >= 0 && f.size > 0 && continuesRun(k, f)) {
                finishReads();
                if (sizeOf(f) > buffer_.room() && !buffer_.drain()) return false;
                const auto [runEnd, runLength] =
                    runFrom(k, static_cast<std::int64_t>(buffer_.room()));
                if (runEnd > k + 1) {
                    const std::size_t got =
                        archive.readDirect(f.offset, buffer_.end(), static_cast<std::size_t>(runLength));
                    // The blocks the read delivered whole are done. From the
                    // first one it did not (the file ended, or a read
                    // failed), block by block, so that a short one is found
                    // and counted.
                    const std::size_t first = k;
                    std::size_t whole = 0;
                    for (; k < runEnd && whole + sizeOf(from_[k]) <= got; ++k) {
                        whole += sizeOf(from_[k]);
                        progress_.setPosition(static_cast<std::int32_t>(k + 1));
                    }
                    buffer_.advance(whole);
                    if (k != first) continue;
                }
            }

            if (viaView_ && k + kAhead < n_) {
                const BlockList::From soon = from_[k + kAhead];
                if (soon.size < kShortestRun) archiveOf(k + kAhead).prefetchAt(soon.offset, sizeOf(soon));
            }
            const std::size_t size = sizeOf(f);
            if (!viaView_ && size <= buffer_.room()) {
                // Into the buffer too, by a read that waits to go to the
                // system with others.
                queueRead(k, f.offset, size);
                buffer_.advance(size);
                ++k;
                continue;
            }
            finishReads();
            if (size <= buffer_.room()) {
                // The common case of a short block: straight into the buffer.
                const std::size_t got = size == 0 ? 0 : read(archive, f.offset, buffer_.end(), size);
                if (zeroFillRest(buffer_.end(), got, size)) ++shortBlocks_;
                buffer_.advance(size);
            } else {
                bool isShort = false;
                if (!copyBuffered(archive, f.offset, size, isShort)) return false;
                if (isShort) ++shortBlocks_;
            }
            ++k;
            progress_.setPosition(static_cast<std::int32_t>(k));
        }
        finishReads();
        return true;
    }

    std::int32_t shortBlocks() const { return shortBlocks_; }

private:
    // Blocks read by calls wait here, at most this many, so that the
    // system gets their reads together. They are always the blocks just
    // before the current one, and every other way of copying a block, and
    // every hand-over of the buffer, waits until they are in.
    static constexpr std::size_t kQueued = 128;

    // Block k, count bytes from at, into the buffer's free part.
    void queueRead(std::size_t k, std::int64_t at, std::size_t count) {
        if (queuedCount_ == 0) queuedFrom_ = k;
        queued_[sideOf(k)].push_back({at, buffer_.end(), count, {}});
        if (++queuedCount_ == kQueued) finishReads();
    }

    // Reads the queued blocks (the part of one that its source does not
    // deliver is zeros, as for a block read at once), then reports the
    // progress of each, in order.
    void finishReads() {
        if (queuedCount_ == 0) return;
        for (std::size_t side = 0; side < records_.archiveCount(); ++side) {
            if (queued_[side].empty()) continue;
            records_.archive(side).readDirectMany(queued_[side]);
            for (const ReadRequest& r : queued_[side])
                if (zeroFillRest(r.buffer, r.result.bytes, r.count)) ++shortBlocks_;
            queued_[side].clear();
        }
        for (std::size_t k = queuedFrom_; k < queuedFrom_ + queuedCount_; ++k)
            progress_.setPosition(static_cast<std::int32_t>(k + 1));
        queuedCount_ = 0;
    }

    // Which archive block k comes from.
    std::size_t sideOf(std::size_t k) const { return records_.oneArchive() ? 0 : keys_.side(k); }
    const BlockArchive& archiveOf(std::size_t k) const { return records_.archive(sideOf(k)); }

    // Whether the block after k starts where block k ends: only then can a
    // short block begin a run.
    bool continuesRun(std::size_t k, const BlockList::From& f) const {
        return k + 1 < n_ && from_[k + 1].offset == static_cast<std::int64_t>(f.offset) + f.size;
    }

    // The blocks from k on that lie back to back in k's source, as long as
    // the run stays under longest (block k counts whatever its length):
    // the end of the run and its length in bytes.
    std::pair<std::size_t, std::int64_t> runFrom(std::size_t k, std::int64_t longest) const {
        const BlockArchive& archive = archiveOf(k);
        const std::int64_t start = from_[k].offset;
        std::size_t end = k;
        std::int64_t length = 0;
        while (end < n_) {
            const BlockList::From g = from_[end];
            if (g.size < 0 || g.offset != start + length || (end > k && &archiveOf(end) != &archive) ||
                (end > k && length + g.size > longest))
                break;
            length += g.size;
            ++end;
        }
        return {end, length};
    }

    // Block bytes by the way this copy reads them: through the source's
    // view, or by read calls.
    std::size_t read(const BlockArchive& archive, std::int64_t at, void* to, std::size_t count) const {
        return viaView_ ? archive.readAt(at, to, count) : archive.readDirect(at, to, count);
    }

    // Copies count bytes from at through the buffer; the part the source
    // does not deliver is zeros (zeroFillRest). False when the output
    // fails.
    bool copyBuffered(const BlockArchive& archive, std::int64_t at, std::size_t count, bool& isShort) {
        while (count > 0) {
            if (buffer_.room() == 0 && !buffer_.drain()) return false;
            const std::size_t want = std::min(count, buffer_.room());
            const std::size_t got = isShort ? 0 : read(archive, at, buffer_.end(), want);
            if (zeroFillRest(buffer_.end(), got, want)) isShort = true;
            buffer_.advance(want);
            at += static_cast<std::int64_t>(want);
            count -= want;
        }
        return true;
    }

    // Blocks k..runEnd - 1, runLength bytes from runStart, copied file to
    // file by the system; copied is false when the system cannot do it
    // (nothing was written then). Where the copy stopped short, the rest of
    // the run goes through the buffer. False when the output failed.
    bool copyRun(const BlockArchive& archive, std::size_t k, std::size_t runEnd,
                 std::int64_t runStart, std::int64_t runLength, bool& copied) {
        if (!buffer_.settle()) return false;
        const std::int64_t got =
            out_.appendFrom(archive.stream(), runStart, static_cast<std::size_t>(runLength));
        if (got < 0) {
            kernelCopy_ = false;
            copied = false;
            return true;
        }
        copied = true;
        copiedSinceRelease_ += got;
        if (viaView_ && copiedSinceRelease_ >= kReleaseViewEvery) {
            records_.archive(0).releaseViewPages();
            if (!records_.oneArchive()) records_.archive(1).releaseViewPages();
            copiedSinceRelease_ = 0;
        }
        std::int64_t copiedTo = runStart + got;
        for (; k < runEnd; ++k) {
            const std::int64_t at = from_[k].offset;
            const std::int64_t end = at + from_[k].size;
            if (end > copiedTo) {
                const std::int64_t rest = std::max(at, copiedTo);
                bool isShort = false;
                if (!copyBuffered(archive, rest, static_cast<std::size_t>(end - rest), isShort)) return false;
                if (isShort) ++shortBlocks_;
                copiedTo = end;
            }
            progress_.setPosition(static_cast<std::int32_t>(k + 1));
        }
        return true;
    }

    OutputBuffer& buffer_;
    WritableFile& out_;
    const KeyRefs keys_;
    const Records& records_;
    const BlockList& from_;
    ProgressSink& progress_;
    const std::size_t n_;
    const bool viaView_;
    std::int32_t shortBlocks_ = 0;
    std::vector<ReadRequest> queued_[2];  // by source
    std::size_t queuedFrom_ = 0;          // the first queued block
    std::size_t queuedCount_ = 0;
    bool kernelCopy_ = true;  // cleared once the system cannot copy file to file
    std::int64_t copiedSinceRelease_ = 0;  // bytes the system copied since the view's pages were let go
};

}  // namespace

// The output is byte for byte what writing each record in place as its
// block is appended would give; it is produced in three passes instead:
// plan the layout (check the keys, measure the final length), write the
// whole index (rewriting each source record's offset), then copy the
// blocks, advancing progress as each one is copied.
WriteResult ArchiveWriter::write(WritableFile& out, const BuildOrder& order,
                                 const BlockSource& source, ProgressSink& progress) {
    const std::size_t n = order.size();
    const auto maxRecords = static_cast<std::size_t>((kMaxArchiveSize - kHeaderSize) / kEntrySize);
    if (n > maxRecords) return failure("too many records for one archive");

    const std::int64_t dataStart = dataStartOf(n);
    std::int64_t length = 0;
    std::string error;
    const Records records(source);
    if (!planLayout(order, records, length, error)) return failure(std::move(error));
    if (dataStart + length > kMaxArchiveSize)
        return failure("the rebuilt archive would be longer than 2147483647 bytes");
    OutputBuffer buffer(out);
    if (!buffer.allocated()) return failure("out of memory");
    BlockList from(n, order.spareSpace());
    if (n > 0 && !from.allocated()) return failure("out of memory");
    if (!writeIndex(buffer, order, records, dataStart, from))
        return failure("cannot write the output", 0, buffer.failure());
    const ReadAhead readAhead(records);
    const bool viaView = n > 0 && length / static_cast<std::int64_t>(n) < kViewBelow;
    if (viaView) {
        // Blocks of a few bytes, read through the views in key order, touch
        // every page of the sources' blocks in random order: the pages come
        // in first, in one call each, rather than by a fault at each.
        for (std::size_t side = 0; side < records.archiveCount(); ++side) {
            const BlockArchive& a = records.archive(side);
            const std::int64_t from = dataStartOf(a);
            a.bringInViewPages(from, a.lengthAtLoad() - from);
        }
    }
    BlockCopy blocks(buffer, out, order, records, from, progress, viaView);
    if (!blocks.run() || !buffer.flush())
        return failure("cannot write the output", blocks.shortBlocks(), buffer.failure());
    WriteResult result;
    result.shortBlocks = blocks.shortBlocks();
    return result;
}

// New blocks come from files of any length, which nothing has checked
// against the format's 32-bit offsets yet: the length is measured first,
// then index and blocks go out through one buffer.
WriteResult ArchiveWriter::writeBlocks(WritableFile& out, std::span<const IndexEntry> records,
                                       BlockFeed& blocks, ProgressSink& progress) {
    const std::size_t n = records.size();
    const std::int64_t dataStart = dataStartOf(n);
    std::int64_t length = dataStart;
    for (const IndexEntry& e : records) length += std::max<std::int32_t>(e.size, 0);
    if (length > kMaxArchiveSize)
        return failure("output past 2 GiB: the archive would be " + groupedNumber(length) +
                       " bytes, more than the " + groupedNumber(kMaxArchiveSize) +
                       " an archive can address");

    std::vector<unsigned char> buffer(std::min<std::size_t>(
        kCopyBufferSize, std::max<std::int64_t>(length, static_cast<std::int64_t>(kHeaderSize))));
    std::size_t fill = 0;
    Status outputFailure;
    auto drain = [&]() {
        if (fill != 0) outputFailure = out.write(buffer.data(), fill);
        fill = 0;
        return outputFailure.ok();
    };

    encodeInt32(buffer.data(), static_cast<std::int32_t>(n));
    fill = kHeaderSize;
    std::int64_t next = dataStart;
    for (IndexEntry e : records) {
        if (buffer.size() - fill < kEntrySize && !drain())
            return failure("cannot write the output", 0, outputFailure);
        e.offset = static_cast<std::int32_t>(next);
        encodeEntry(buffer.data() + fill, e);
        fill += kEntrySize;
        next += std::max<std::int32_t>(e.size, 0);
    }

    for (std::size_t k = 0; k < n; ++k) {
        auto left = static_cast<std::int64_t>(std::max<std::int32_t>(records[k].size, 0));
        // One more read past the end, which must find nothing.
        for (bool atEnd = false; !atEnd;) {
            if (fill == buffer.size() && !drain()) return failure("cannot write the output", 0, outputFailure);
            atEnd = left == 0;
            // Past the end, the read goes to the free part of the buffer,
            // and anything it delivers is a failure.
            const std::size_t want =
                atEnd ? buffer.size() - fill
                      : static_cast<std::size_t>(
                            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size() - fill)));
            const std::int64_t got = blocks.read(k, buffer.data() + fill, want);
            if (got < 0) return failure("block " + std::to_string(k) + " cannot be read");
            if (atEnd ? got != 0 : got == 0)
                return failure("block " + std::to_string(k) + " does not hold exactly " +
                               std::to_string(records[k].size) + " bytes");
            if (static_cast<std::uint64_t>(got) > want)
                return failure("block " + std::to_string(k) + " delivered more than asked for");
            fill += static_cast<std::size_t>(got);
            left -= got;
        }
        progress.setPosition(static_cast<std::int32_t>(k + 1));
    }

    if (drain()) outputFailure = out.flush();
    if (!outputFailure) return failure("cannot write the output", 0, outputFailure);
    return WriteResult{};
}

}  // namespace archive
