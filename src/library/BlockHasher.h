#pragma once

#include "LibraryWork.h"
#include "platform/BlockRing.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <thread>

// SHA-256 of consecutive files, computed on a thread of its own while the caller reads and
// writes the next block: on a slow pedal the hash never stands on the read path, and on a fast
// one the two cores share the work.
//
// The caller takes a free block, fills it, uses it (writes it out), and hands it over with
// hash(); endFile() closes the current file's digest. finish() waits for every block handed over
// and returns the digests in the order of their endFile() calls, as lower-case hex (the form
// `sha256sum` prints). A few blocks circulate, so memory stays flat and a fast reader waits.
//
// The hash is libcrypto's (its assembler is several times faster than QCryptographicHash as
// Debian's Qt builds it). Only the hashing thread calls into libcrypto, and it releases its
// per-thread state before it ends; libcrypto's one-time state is released by its own exit handler.
class BlockHasher {
public:
    using Block = BlockRing<char>::Block;
    // The library's copy block: one read fills one block.
    static constexpr size_t kBlockBytes = static_cast<size_t>(BankLibrary::work::kBlock);

    BlockHasher();
    // Drains what was handed over and ends the thread, when finish() was not called.
    ~BlockHasher();
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    // A block of kBlockBytes to fill; waits while the hashing thread is behind.
    Block take();
    // The block's first `bytes` bytes (at least one) belong to the current file.
    void hash(Block block, size_t bytes);
    // A block taken but not hashed (a manifest's bytes, an abandoned read).
    void giveBack(Block block);
    void endFile();
    // The hex digests of the files ended, in order; none when libcrypto offers no SHA-256.
    std::optional<QList<QByteArray>> finish();

private:
    void run();

    BlockRing<char> m_ring;
    QList<QByteArray> m_digests; // written by the hashing thread, read after it ended
    bool m_failed = false; // likewise
    std::thread m_thread;
};
