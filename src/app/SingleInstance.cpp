/*
 * Uses one local socket both as the mark that an instance runs and as the way to reach it.
 * handOverToRunning() first tries the socket as a client; if that connects, it sends the raise
 * word and returns true, otherwise it becomes the server itself. A word received there goes out as
 * raiseRequested() and ends in raiseWindow(), which has no effect until setWindow() has been
 * called.
 */
#include "SingleInstance.h"

#include "platform/Logging.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

namespace {
const QByteArray kRaise = "raise\n";
}

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent)
    , m_key(std::move(key))
{
    connect(this, &SingleInstance::raiseRequested, this, &SingleInstance::raiseWindow);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // The user's name keeps the sockets of several users apart when the shared temporary folder is
    // used.
    const QString user = qEnvironmentVariable("USER", QStringLiteral("user"));
    return QDir(dir).filePath(QStringLiteral("brumo-%1.instance").arg(user));
}

bool SingleInstance::handOverToRunning(int timeoutMs)
{
    {
        QLocalSocket socket;
        socket.connectToServer(m_key);
        if (socket.waitForConnected(timeoutMs)) {
            socket.write(kRaise);
            // write() only buffers; the wait sends the bytes without needing a running event loop.
            socket.waitForBytesWritten(timeoutMs);
            socket.disconnectFromServer();
            qCInfo(lcUi) << "Brumo already runs; its window is brought to the front";
            return true;
        }
    }
    // Nobody answers: a socket left by a process that ended is in the way.
    QLocalServer::removeServer(m_key);
    m_server = new QLocalServer(this);
    // Takes effect only when set before listen(); it limits the socket to the same user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_key)) {
        qCWarning(lcUi) << "cannot listen for other instances:" << m_server->errorString();
        // False means "carry on starting", not "listening": after a failure the program still
        // runs, but later instances cannot reach it.
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(kRaise.trimmed()))
                    emit raiseRequested();
            });
            // An accepted socket belongs to the server and would stay until the server goes, so
            // each is deleted once its peer leaves.
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return false;
}

void SingleInstance::raiseWindow()
{
    if (!m_window)
        return;
    // Only a minimised window is restored, so a maximised one keeps its size.
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
