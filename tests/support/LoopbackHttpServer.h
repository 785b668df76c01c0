#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 for tests, on a thread of its own so that a test may
// also wait for a child process (brumoctl) while it serves. Each path answers with a status,
// headers and a body; a route may stop sending half-way (the announced Content-Length is then
// never reached) or run a hook on the main thread before it answers. Unknown paths get 404.
class LoopbackHttpServer {
public:
    struct Route {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // e.g. {"Location", "/elsewhere"}
        qsizetype cutAfter = -1; // send only this many body bytes, then close the connection
        int trickleMs = 0; // when above 0: one body byte every trickleMs, as a stuck server sends
        std::function<void()> onRequest; // runs on the main thread before the answer is sent
    };

    LoopbackHttpServer()
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                m_server = new QTcpServer(m_context);
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
                QObject::connect(m_server, &QTcpServer::newConnection, m_context, [this] {
                    while (QTcpSocket* socket = m_server->nextPendingConnection())
                        serve(socket);
                });
            },
            Qt::BlockingQueuedConnection);
    }

    ~LoopbackHttpServer()
    {
        QMetaObject::invokeMethod(
            m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_context;
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void setRoute(const QString& path, Route route)
    {
        QMutexLocker lock(&m_mutex);
        m_routes.insert(path, std::move(route));
    }
    // http://127.0.0.1:PORT followed by path.
    QString url(const QString& path = QString()) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    int hits(const QString& path) const
    {
        QMutexLocker lock(&m_mutex);
        return m_hits.value(path);
    }

    // A loopback port on which nobody listens (connection refused).
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (socket->property("answered").toBool())
                return;
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", request);
            if (!request.contains("\r\n\r\n"))
                return;
            socket->setProperty("answered", true);
            const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
            QString path = line.size() >= 2 ? QString::fromLatin1(line.at(1)) : QString();
            path = path.left(path.indexOf(QLatin1Char('?')) < 0 ? path.size() : path.indexOf(QLatin1Char('?')));
            Route route;
            {
                QMutexLocker lock(&m_mutex);
                ++m_hits[path];
                auto it = m_routes.constFind(path);
                if (it != m_routes.constEnd()) {
                    route = *it;
                } else {
                    route.status = 404;
                    route.body = "not found";
                }
            }
            if (route.onRequest)
                QMetaObject::invokeMethod(QCoreApplication::instance(), route.onRequest, Qt::BlockingQueuedConnection);
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\n";
            answer += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
            answer += "Connection: close\r\n";
            for (const auto& [name, value] : route.headers)
                answer += name + ": " + value + "\r\n";
            answer += "\r\n";
            const QByteArray body = route.cutAfter >= 0 ? route.body.left(route.cutAfter) : route.body;
            if (route.trickleMs > 0) {
                socket->write(answer);
                auto* timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent = qsizetype(0)]() mutable {
                    if (sent >= body.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write(body.mid(sent++, 1));
                });
                timer->start(route.trickleMs);
                return;
            }
            answer += body;
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }

    QThread m_thread;
    QObject* m_context = nullptr;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_hits;
};
