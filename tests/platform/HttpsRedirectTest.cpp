// Redirects that leave https: an https server on loopback with a certificate made by the test
// (trusted for this process only) sends the download elsewhere.
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "platform/ServerDownload.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QByteArray kOldBody = "the file that was there before";

// An https server on 127.0.0.1 whose every answer is the one given.
class TlsServer {
public:
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide. url() asks the server for the real port, so it is only useful once this constructor
    // has called listen().
    explicit TlsServer(const QSslConfiguration& config)
    {
        m_server.setSslConfiguration(config);
        m_server.listen(QHostAddress::LocalHost, 0);
        // One signal may stand for several waiting connections, so the loop takes sockets until
        // nextPendingConnection() returns null. Using m_server as the context object ends the
        // connection together with the server.
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Path -> full answer (status line, headers, body).
    QHash<QString, QByteArray> answers;

private:
    // Answers one request per connection. TCP may deliver the request in pieces, so the bytes read
    // so far are kept in a property of the socket, and nothing is sent before the blank line that
    // ends the headers. The "answered" property keeps bytes that arrive later from causing a
    // second answer.
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", request);
            if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            // For "GET /file HTTP/1.1" the split yields "GET", "/file" and the version, and
            // value(1) picks "/file". A line without a space gives an empty path instead of an
            // out-of-range access, and so ends in the 404 below.
            const QString path = QString::fromLatin1(request.left(request.indexOf("\r\n")).split(' ').value(1));
            socket->write(
                answers.value(path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
            // The socket closes only after the pending bytes of the answer are written; the
            // disconnected signal then deletes it.
            socket->disconnectFromHost();
        });
    }
    QSslServer m_server;
};

QByteArray redirectTo(const QString& url)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + url.toLatin1() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Each test gets its own certificate, https server, plain http server and target file. The trust
// in the certificate is set process-wide through the default SSL configuration, which is why
// TearDown() has to put the earlier one back.
class HttpsRedirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QSslSocket::supportsSsl())
            GTEST_FAIL() << "no TLS backend";
        // A certificate for 127.0.0.1, made now and trusted by this process only.
        const QString key = tmp.filePath(QStringLiteral("key.pem"));
        const QString cert = tmp.filePath(QStringLiteral("cert.pem"));
        // The URLs name the host by its IP address, so the certificate has to carry it as an IP
        // entry in subjectAltName for the host check to pass. With -nodes the key is stored
        // without a passphrase and QSslKey can read it unattended.
        const auto r = testsupport::runProcess(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1") });
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        QFile keyFile(key);
        ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(cert);
        ASSERT_EQ(certs.size(), 1);

        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        // The copy must be taken before the test's certificate is added; otherwise TearDown()
        // would restore a configuration that still trusts it.
        previous = client;
        client.addCaCertificates(certs);
        QSslConfiguration::setDefaultConfiguration(client);

        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certs.first());
        config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
        // This concerns the server's side only: it asks the client for no certificate. The client
        // still checks the server's certificate against the CA added above.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls = std::make_unique<TlsServer>(config);
        target = tmp.filePath(QStringLiteral("target.bin"));
        // The target exists before each download, so a test can tell a replaced file from one left
        // alone.
        ASSERT_TRUE(testsupport::writeAll(target, kOldBody));
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(previous); }

    // Runs one download into target and returns its error, or nullopt when it succeeded. The
    // callback fires from the event loop, which waitUntil() keeps running for up to 15 seconds;
    // the test's servers answer from that same loop.
    std::optional<QString> download(const QString& url)
    {
        bool done = false;
        std::optional<QString> error;
        ServerDownload::start(url, target, [&](const QString&, const QString&, const std::optional<QString>& e) {
            done = true;
            error = e;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, 15000));
        return error;
    }

    QTemporaryDir tmp;
    QSslConfiguration previous;
    std::unique_ptr<TlsServer> tls;
    LoopbackHttpServer plain;
    QString target;
};

// The counterpart of the refusal below: a redirect as such is fine as long as it stays on https.
// Content-Length 8 is the length of "new body".
TEST_F(HttpsRedirect, HttpsToHttpsIsFollowed)
{
    tls->answers.insert(QStringLiteral("/file"), redirectTo(tls->url(QStringLiteral("/moved"))));
    tls->answers.insert(
        QStringLiteral("/moved"), "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nnew body");
    const auto error = download(tls->url(QStringLiteral("/file")));
    EXPECT_FALSE(error) << error->toStdString();
    EXPECT_EQ(testsupport::readAll(target), QByteArray("new body"));
}

TEST_F(HttpsRedirect, HttpsToPlainHttpIsRefusedEvenOnThisComputer)
{
    // The plain server really offers the file, so a client that followed the redirect would
    // succeed, raise the hit count and overwrite the target. Each of the three checks below would
    // notice.
    LoopbackHttpServer::Route body;
    body.body = "served over plain http";
    plain.setRoute(QStringLiteral("/file"), body);
    tls->answers.insert(QStringLiteral("/file"), redirectTo(plain.url(QStringLiteral("/file"))));

    const auto error = download(tls->url(QStringLiteral("/file")));
    ASSERT_TRUE(error);
    EXPECT_EQ(plain.hits(QStringLiteral("/file")), 0) << "the plain server must not even be asked";
    EXPECT_EQ(testsupport::readAll(target), kOldBody);
}

} // namespace
