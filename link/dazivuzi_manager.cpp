#include "link/dazivuzi_manager.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <cstdlib>

namespace {
constexpr int connectTimeoutMs = 200;

std::mutex& creationLock()
{
    static std::mutex lock;
    return lock;
}

DazivuziManager* theManager = nullptr;

// Sockets need a Qt event loop, and event loops need an application object.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "application";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
}
} // namespace

DazivuziManager* DazivuziManager::instance()
{
    std::lock_guard lock(creationLock());
    if (!theManager) {
        ensureApplication();
        theManager = new DazivuziManager;
        theManager->start(QThread::InheritPriority);
        theManager->running_.wait();
        // The thread ends before the program's statics and Qt itself go away.
        qAddPostRoutine([] { theManager->stop(); });
        std::atexit([] { theManager->stop(); });
    }
    return theManager;
}

DazivuziManager::DazivuziManager()
{
    moveToThread(this);
    connect(this, &DazivuziManager::doConnectionOpen, this, &DazivuziManager::onConnectionOpen);
    connect(this, &DazivuziManager::doSendSocketPacket, this, &DazivuziManager::onSendSocketPacket);
    connect(this, &DazivuziManager::doCloseSocket, this, &DazivuziManager::onCloseSocket);
}

void DazivuziManager::run()
{
    running_.count_down();
    exec();
    // The event dispatcher goes away after this: not before stop() is done with it.
    quitting_.wait();
}

void DazivuziManager::stop()
{
    if (!isRunning())
        return;
    quit();
    quitting_.count_down();
    wait();
}

bool DazivuziManager::openConnection(const QString& host, unsigned short port, DazivuziConnection* conn)
{
    if (!isRunning())
        return false;
    Sync sync(0);
    emit doConnectionOpen(&host, port, conn, &sync);
    sync.acquire();
    std::lock_guard lock(conn->mutex_);
    return conn->socket_ != nullptr;
}

bool DazivuziManager::sendFrame(QTcpSocket* socket, const QByteArray& frame)
{
    if (!isRunning())
        return false;
    Sync sync(0);
    bool sent = false;
    emit doSendSocketPacket(socket, &frame, &sync, &sent);
    sync.acquire();
    return sent;
}

void DazivuziManager::removeConnection(DazivuziConnection* conn)
{
    QTcpSocket* socket = nullptr;
    {
        std::lock_guard managerLock(mutex_);
        std::lock_guard connectionLock(conn->mutex_);
        socket = conn->socket_;
        if (!socket)
            return;
        connections_.remove(socket);
        conn->socket_ = nullptr;
    }
    // Sockets are closed on the thread that owns them.
    if (!isRunning())
        return;
    Sync sync(0);
    emit doCloseSocket(socket, &sync);
    sync.acquire();
}

void DazivuziManager::onConnectionOpen(const QString* host, quint16 port, DazivuziConnection* conn,
                                       Sync* sync)
{
    auto* socket = new QTcpSocket(this);
    // A copy of its own: the caller's string is not shared across the threads.
    socket->connectToHost(QString(host->constData(), host->size()), port);
    if (socket->waitForConnected(connectTimeoutMs)) {
        // Requests are small and answered one at a time: send them at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        std::lock_guard managerLock(mutex_);
        std::lock_guard connectionLock(conn->mutex_);
        conn->socket_ = socket;
        connections_.insert(socket, conn);
        connect(socket, &QTcpSocket::readyRead, this, &DazivuziManager::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &DazivuziManager::onDisconnected);
    } else {
        std::lock_guard connectionLock(conn->mutex_);
        conn->openError_ = socket->errorString();
        delete socket;
    }
    sync->release();
}

void DazivuziManager::onSendSocketPacket(QTcpSocket* socket, const QByteArray* packet, Sync* sync, bool* sent)
{
    *sent = socket->write(*packet) == packet->size();
    sync->release();
}

void DazivuziManager::onCloseSocket(QTcpSocket* socket, Sync* sync)
{
    socket->abort();
    socket->deleteLater();
    sync->release();
}

void DazivuziManager::onReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    std::lock_guard lock(mutex_);
    if (DazivuziConnection* conn = connections_.value(socket))
        conn->readSocketData();
}

void DazivuziManager::onDisconnected()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    std::lock_guard lock(mutex_);
    DazivuziConnection* conn = connections_.value(socket);
    if (!conn)
        return; // closed by its own connection
    // What the server sent before it went is still an answer.
    if (socket->bytesAvailable() > 0)
        conn->readSocketData();
    conn->serverClosed();
}
