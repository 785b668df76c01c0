/*
 * Feeds bytes into one libcrypto digest context, started in the constructor and closed by
 * result(), so one object gives one digest.
 */
#include "Sha256.h"

#include <openssl/evp.h>
#include <stdexcept>

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    m_context->md = EVP_MD_CTX_new();
    if (!m_context->md || EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("libcrypto has no SHA-256");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context->md);
}

void Sha256::addData(QByteArrayView data)
{
    EVP_DigestUpdate(m_context->md, data.data(), static_cast<size_t>(data.size()));
}

QByteArray Sha256::result()
{
    // The buffer takes the longest digest libcrypto can write, then is cut to the length it
    // reports, 32 bytes for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, reinterpret_cast<unsigned char*>(digest.data()), &length);
    digest.truncate(static_cast<qsizetype>(length));
    return digest;
}
