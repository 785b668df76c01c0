/*
 * Asks the loaded libarchive and OpenSSL for their own version texts, in that order, each call.
 */
#include "BackupLibraries.h"

#include <archive.h>
#include <openssl/crypto.h>

namespace BackupLibraries {

QStringList versions()
{
    return {
        QString::fromLatin1(archive_version_string()), // "libarchive 3.6.2"
        QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)), // "OpenSSL 3.0.11 19 Sep 2023"
    };
}

} // namespace BackupLibraries
