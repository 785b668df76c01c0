#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// What one download may take.
struct DownloadLimits {
    // A manifest or a logo is a few kilobytes; a body this large is not one of them.
    static constexpr qint64 kMaxBytes = 4LL * 1024 * 1024;
    // The transfer fails when no data moved for this long.
    static constexpr int kIdleTimeoutMs = 60000;
    // The transfer fails when it has not completed this long after it started.
    static constexpr int kDeadlineMs = 120000;

    qint64 maxBytes = kMaxBytes;
    int idleTimeoutMs = kIdleTimeoutMs;
    int deadlineMs = kDeadlineMs;
};

// Fetches one file from the maker's server into a local path.
//
// Contract:
// - A plain GET (no extra headers, no body, no credentials) on a fresh QNetworkAccessManager.
// - Only https URLs are followed; plain http only to a loopback address. A redirect is
//   followed only to a URL that passes the same test and never from https down to http.
// - Success means the whole body arrived with a status from 200 to 299. The body goes to a
//   temporary file beside the target as it arrives (never all of it in memory), is synced and
//   renamed over the target only then; any failure (no connection, status outside 200-299,
//   connection lost half-way, a body above the size limit, no data for the idle time, no
//   complete answer by the deadline, a redirect loop, a refused URL or redirect, a target that
//   cannot be written) leaves whatever was at the target as it was and no temporary file.
// - Every transfer ends: the deadline counts from start() whatever the server does, so a
//   server that trickles a byte now and then cannot hold it open.
// - The completion runs exactly once, on the main thread, and never before start() has
//   returned, even when the URL is empty or malformed.
class ServerDownload {
public:
    // localPath: the string passed to start(), unchanged, so callers can tell their files
    // apart by exact comparison. location: where the body now lies (empty on failure).
    // error: none on success, else why the download failed, in words for a log or a terminal.
    using Completion
        = std::function<void(const QString& localPath, const QString& location, const std::optional<QString>& error)>;

    static constexpr qint64 kMaxBytes = DownloadLimits::kMaxBytes;
    static constexpr int kIdleTimeoutMs = DownloadLimits::kIdleTimeoutMs;
    static constexpr int kDeadlineMs = DownloadLimits::kDeadlineMs;
    // Qt follows up to 50 hops; a real server needs one or two.
    static constexpr int kMaxRedirects = 10;

    using Limits = DownloadLimits;

    // May be called from any thread; the transfer and the completion run on the main thread.
    static void start(const QString& url, const QString& localPath, Completion done, Limits limits = {});

    // Whether a URL may be fetched: https with a host, or http to a loopback address.
    static bool isAllowedUrl(const QUrl& url, QString* why = nullptr);
    // Whether a redirect from `from` to `to` may be followed.
    static bool isAllowedRedirect(const QUrl& from, const QUrl& to, QString* why = nullptr);
};
