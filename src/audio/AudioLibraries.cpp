/*
 * Lists the audio libraries as one display string each, some versions asked of the linked library
 * at run time and others taken from macros fixed at build time.
 */
#include "AudioLibraries.h"

#include <SoundTouch.h>
#include <ebur128.h>
#include <rubberband/RubberBandStretcher.h>
#include <sndfile.h>
#include <soxr.h>

namespace AudioLibraries {

QStringList versions()
{
    // ebur128_get_version() hands its three numbers back through pointers, so they are fetched
    // before the list is built.
    int major = 0;
    int minor = 0;
    int patch = 0;
    ebur128_get_version(&major, &minor, &patch);
    return {
        QString::fromLatin1(sf_version_string()), // "libsndfile-1.2.0"
        QString::fromLatin1(soxr_version()), // "libsoxr-0.1.3"
        // mpg123 tells its version at run time only from 1.32 on.
        QStringLiteral("libmpg123 %1").arg(QStringLiteral(BRUMO_MPG123_VERSION)),
        QStringLiteral("libebur128 %1.%2.%3").arg(major).arg(minor).arg(patch),
        QStringLiteral("SoundTouch %1").arg(QString::fromLatin1(soundtouch::SoundTouch::getVersionString())),
        QStringLiteral("Rubber Band %1").arg(QStringLiteral(RUBBERBAND_VERSION)),
    };
}

} // namespace AudioLibraries
