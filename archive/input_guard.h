// MappedInputGuard: reading a mapped archive whose file another program cut
// short must not kill the process.
//
// An archive's bytes may be read through a view of its file in memory.
// When the file shrinks meanwhile, touching a page past its new end raises
// SIGBUS, which would end the process silently and leave a partial output
// behind. While a guard is alive such a fault is absorbed instead: the page
// reads as zeros from then on and faulted() turns true, so the caller can
// throw the result away and say that the archive changed while it was
// being read. Any other SIGBUS, or one outside a guard, ends the process as
// before. Where the platform reports such faults differently, the guard
// does nothing.
//
// A read of an archive's bytes that fails (an I/O error, where the reader
// would otherwise see only a short block) is reported to the guards alike
// through noteReadFailure(): the bytes the caller got are not the file's,
// faulted() says so and readError() says why.
#pragma once

namespace archive {

class MappedInputGuard {
public:
    MappedInputGuard();
    ~MappedInputGuard();
    MappedInputGuard(const MappedInputGuard&) = delete;
    MappedInputGuard& operator=(const MappedInputGuard&) = delete;

    // True when a fault was absorbed, or a read failed, since this guard
    // was made.
    bool faulted() const;
    // The error number of the last read that failed since this guard was
    // made; 0 when none did (a fault alone leaves it 0).
    int readError() const;

    // Called by a reader whose read of an archive's bytes failed with error:
    // every guard alive now reports faulted(). Nothing happens without one.
    static void noteReadFailure(int error);

private:
    unsigned long startCount_;
    unsigned long startReadFailures_;
};

}  // namespace archive
