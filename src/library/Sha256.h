#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

// SHA-256 through libcrypto: a backup hashes every byte of the pedal, and libcrypto's
// assembler runs several times faster than QCryptographicHash's portable code on CPUs
// without SHA instructions, where hashing and not the disk sets the pace.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView data);
    QByteArray result(); // the 32-byte digest; once

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
