#include "ServerDownload.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// One transfer: the request, the temporary file and the completion. Lives on the main thread
// and deletes itself once the completion has run.
class DownloadJob : public QObject {
public:
    DownloadJob(QString url, QString localPath, ServerDownload::Completion done, ServerDownload::Limits limits)
        : m_urlText(std::move(url))
        , m_localPath(std::move(localPath))
        , m_done(std::move(done))
        , m_limits(limits)
    {
    }

    void begin()
    {
        setParent(QCoreApplication::instance());
        const QUrl url(m_urlText.trimmed(), QUrl::StrictMode);
        QString why;
        if (m_urlText.trimmed().isEmpty())
            why = QStringLiteral("no URL to download");
        else if (!url.isValid() || url.isRelative())
            why = QStringLiteral("\"%1\" is not a valid URL").arg(m_urlText);
        else if (!ServerDownload::isAllowedUrl(url, &why))
            why = QStringLiteral("refused to download %1: %2").arg(url.toDisplayString(), why);
        if (!why.isEmpty()) {
            finish(why);
            return;
        }

        m_file.setFileName(m_localPath);
        // The temporary file lies beside the target, so the final rename stays on one file system.
        if (QFileInfo(m_localPath).isDir() || !m_file.open(QIODevice::WriteOnly)) {
            finish(QStringLiteral("cannot write %1: %2").arg(m_localPath, m_file.errorString()));
            return;
        }

        m_manager = new QNetworkAccessManager(this);
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("timed out: no complete answer within %1 s").arg(m_limits.deadlineMs / 1000.0));
        });
        m_deadline->start(m_limits.deadlineMs);
        request(url);
        qCDebug(lcOnline) << "downloading" << url.toDisplayString() << "to" << m_localPath;
    }

private:
    // Redirects are followed here, one request per hop, so that every hop is judged by the
    // URL rules and a loop is counted and named (Qt's own following ends an over-long chain
    // as an answer with a status of its own).
    void request(const QUrl& url)
    {
        m_currentUrl = url;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(m_limits.idleTimeoutMs);
        m_reply = m_manager->get(request);
        // Bounded so a fast server cannot fill memory faster than the file takes it.
        m_reply->setReadBufferSize(256 * 1024);
        m_drained = 0;
        connect(m_reply, &QNetworkReply::readyRead, this, &DownloadJob::readBody);
        connect(m_reply, &QNetworkReply::finished, this, &DownloadJob::replyFinished);
    }

    // Whether the finished reply was a redirect that was followed (or refused: then finished).
    bool followRedirect()
    {
        const int code = status();
        const QVariant target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (!m_failure.isEmpty() || m_reply->error() != QNetworkReply::NoError || code < 300 || code > 399
            || !target.isValid())
            return false;
        const QUrl to = m_currentUrl.resolved(target.toUrl());
        QString why;
        if (++m_hops > ServerDownload::kMaxRedirects)
            why = QStringLiteral("the server redirected more than %1 times (a redirect loop)")
                      .arg(ServerDownload::kMaxRedirects);
        else if (QString refusal; !ServerDownload::isAllowedRedirect(m_currentUrl, to, &refusal))
            why = QStringLiteral("refused the redirect to %1: %2").arg(to.toDisplayString(), refusal);
        if (!why.isEmpty()) {
            finish(why);
            return true;
        }
        m_reply->disconnect(this);
        m_reply->deleteLater();
        request(to);
        return true;
    }

    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    static bool isSuccess(int status) { return status >= 200 && status <= 299; }

    // Stops the transfer with a reason of our own; the reply's finished() completes the job.
    void fail(const QString& why)
    {
        if (m_failure.isEmpty())
            m_failure = why;
        if (!m_reply->isFinished())
            m_reply->abort();
    }

    void readBody()
    {
        const int code = status();
        if (!m_failure.isEmpty() || m_reply->error() != QNetworkReply::NoError || !isSuccess(code)) {
            // Not the file (an error page, or a redirect's own body): drained, not kept.
            // Aborting here would race the error the reply is about to report itself.
            if (m_failure.isEmpty() && code != 0 && (code < 300 || code > 399))
                m_failure = QStringLiteral("the server answered with status %1").arg(code);
            m_drained += m_reply->readAll().size();
            if (m_drained > m_limits.maxBytes && !m_reply->isFinished())
                m_reply->abort();
            return;
        }
        const QByteArray chunk = m_reply->readAll();
        m_received += chunk.size();
        if (m_received > m_limits.maxBytes) {
            fail(QStringLiteral("the file is larger than %1 bytes").arg(m_limits.maxBytes));
            return;
        }
        if (m_file.write(chunk) != chunk.size())
            fail(QStringLiteral("cannot write %1: %2").arg(m_localPath, m_file.errorString()));
    }

    void replyFinished()
    {
        if (m_reply->error() == QNetworkReply::NoError)
            readBody();
        if (followRedirect())
            return;
        QString why = m_failure;
        const int code = status();
        if (why.isEmpty() && m_reply->error() == QNetworkReply::OperationCanceledError) {
            // The only cancel we do not word ourselves is the client's idle timer.
            why = QStringLiteral("timed out: no data for %1 s").arg(m_limits.idleTimeoutMs / 1000.0);
        } else if (why.isEmpty() && m_reply->error() != QNetworkReply::NoError) {
            why = code != 0 && !isSuccess(code) ? QStringLiteral("the server answered with status %1").arg(code)
                                                : m_reply->errorString();
        }
        if (why.isEmpty() && !isSuccess(code))
            why = QStringLiteral("the server answered with status %1").arg(code);
        if (why.isEmpty())
            why = truncation();
        if (why.isEmpty() && !m_file.commit())
            why = QStringLiteral("cannot store %1: %2").arg(m_localPath, m_file.errorString());
        finish(why);
    }

    // The client can report a connection closed early as a complete answer; the announced
    // length tells. (With a content coding the length counts the coded bytes, so it is not
    // comparable.)
    QString truncation() const
    {
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray coding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!announced.isValid() || !(coding.isEmpty() || coding == "identity"))
            return {};
        if (announced.toLongLong() == m_received)
            return {};
        return QStringLiteral("the connection ended after %1 of %2 bytes").arg(m_received).arg(announced.toLongLong());
    }

    void finish(const QString& why)
    {
        if (m_finished)
            return;
        m_finished = true;
        if (m_deadline)
            m_deadline->stop();
        if (m_file.isOpen()) {
            // A cancelled commit removes the temporary file and leaves the target alone.
            m_file.cancelWriting();
            m_file.commit();
        }
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->deleteLater();
        }
        std::optional<QString> error;
        if (!why.isEmpty()) {
            qCDebug(lcOnline) << "download to" << m_localPath << "failed:" << why;
            error = why;
        }
        const QString location = error ? QString() : m_localPath;
        // Taken out first: the completion may start further downloads, and this job is done.
        ServerDownload::Completion done = std::move(m_done);
        deleteLater();
        if (done)
            done(m_localPath, location, error);
    }

    const QString m_urlText;
    const QString m_localPath;
    ServerDownload::Completion m_done;
    const ServerDownload::Limits m_limits;
    QTimer* m_deadline = nullptr;
    QSaveFile m_file;
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QUrl m_currentUrl;
    QString m_failure;
    qint64 m_received = 0;
    qint64 m_drained = 0;
    int m_hops = 0;
    bool m_finished = false;
};

} // namespace

void ServerDownload::start(const QString& url, const QString& localPath, Completion done, Limits limits)
{
    auto* job = new DownloadJob(url, localPath, std::move(done), limits);
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT(app);
    if (job->thread() != app->thread())
        job->moveToThread(app->thread());
    // Queued even on the main thread: the completion never runs inside start().
    QMetaObject::invokeMethod(
        job, [job] { job->begin(); }, Qt::QueuedConnection);
}

bool ServerDownload::isAllowedUrl(const QUrl& url, QString* why)
{
    auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("not an absolute URL with a host"));
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme == QLatin1String("http")) {
        if (isLoopbackHost(url.host()))
            return true;
        return refuse(QStringLiteral("plain http is allowed only to this computer; use https"));
    }
    return refuse(QStringLiteral("only https URLs are followed"));
}

bool ServerDownload::isAllowedRedirect(const QUrl& from, const QUrl& to, QString* why)
{
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        if (why)
            *why = QStringLiteral("a redirect from https to another scheme is refused");
        return false;
    }
    return isAllowedUrl(to, why);
}
