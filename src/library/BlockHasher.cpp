#include "BlockHasher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

BlockHasher::BlockHasher()
    : m_ring(4, kBlockBytes)
    , m_thread([this] { run(); })
{
}

BlockHasher::~BlockHasher()
{
    if (m_thread.joinable()) {
        m_ring.finish(false);
        m_thread.join();
    }
}

BlockHasher::Block BlockHasher::take()
{
    // The ring is never stopped, so a free block always comes back.
    return std::move(*m_ring.takeFree());
}

void BlockHasher::hash(Block block, size_t bytes)
{
    // An empty block is the end of a file (see run()), so content is never empty.
    if (bytes == 0) {
        giveBack(std::move(block));
        return;
    }
    block.count = bytes;
    m_ring.putFull(std::move(block));
}

void BlockHasher::giveBack(Block block)
{
    m_ring.putFree(std::move(block));
}

void BlockHasher::endFile()
{
    Block marker = take();
    marker.count = 0;
    m_ring.putFull(std::move(marker));
}

std::optional<QList<QByteArray>> BlockHasher::finish()
{
    if (m_thread.joinable()) {
        m_ring.finish(false);
        m_thread.join();
    }
    if (m_failed)
        return std::nullopt;
    return m_digests;
}

void BlockHasher::run()
{
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = sha256 && context && EVP_DigestInit_ex2(context, sha256, nullptr) == 1;
    while (std::optional<Block> block = m_ring.takeFull()) {
        if (ok && block->count > 0) {
            ok = EVP_DigestUpdate(context, block->samples.data(), block->count) == 1;
        } else if (ok) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            ok = EVP_DigestFinal_ex(context, digest, &length) == 1 && EVP_DigestInit_ex2(context, sha256, nullptr) == 1;
            m_digests.append(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
        }
        m_ring.putFree(std::move(*block));
    }
    m_failed = !ok;
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
    // libcrypto keeps state per thread (its error queue, its fetch caches); released here, as
    // this thread ends, rather than left to an exit that may come first.
    OPENSSL_thread_stop();
}
