#include "link/dazivuzi_manager.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <cstdlib>

namespace {
constexpr int connectTimeoutMs = 200;

QSemaphore& creationLock()
{
    static QSemaphore lock(1);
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
    creationLock().acquire();
    if (!theManager) {
        ensureApplication();
        theManager = new DazivuziManager;
        theManager->start(QThread::InheritPriority);
        // The thread ends before the program's statics and Qt itself go away.
        qAddPostRoutine([] { theManager->stop(); });
        std::atexit([] { theManager->stop(); });
    }
    DazivuziManager* manager = theManager;
    creationLock().release();
    return manager;
}

DazivuziManager::DazivuziManager()
{
    moveToThread(this);
    connect(this, &DazivuziManager::doConnectionOpen, this, &DazivuziManager::onConnectionOpen);
    connect(this, &DazivuziManager::doSendSocketPacket, this, &DazivuziManager::onSendSocketPacket);
}

void DazivuziManager::stop()
{
    if (!isRunning())
        return;
    quit();
    wait();
}

bool DazivuziManager::openConnection(const QString& host, unsigned short port, DazivuziConnection* conn)
{
    if (!isRunning())
        return false;
    QSemaphore sync;
    emit doConnectionOpen(&host, port, conn, &sync);
    sync.acquire();
    QMutexLocker lock(&conn->mutex_);
    return conn->socket_ != nullptr;
}

bool DazivuziManager::sendFrame(QTcpSocket* socket, const QByteArray& frame)
{
    if (!isRunning())
        return false;
    QSemaphore sync;
    bool sent = false;
    emit doSendSocketPacket(socket, &frame, &sync, &sent);
    sync.acquire();
    return sent;
}

void DazivuziManager::removeConnection(DazivuziConnection* conn)
{
    QTcpSocket* socket = nullptr;
    {
        QMutexLocker managerLock(&mutex_);
        QMutexLocker connectionLock(&conn->mutex_);
        socket = conn->socket_;
        if (!socket)
            return;
        connections_.remove(socket);
        conn->socket_ = nullptr;
    }
    // Sockets are closed on the thread that owns them; nothing reaches the
    // connection any more, so there is no need to wait.
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            socket->abort();
            socket->deleteLater();
        },
        Qt::QueuedConnection);
}

void DazivuziManager::onConnectionOpen(const QString* host, quint16 port, DazivuziConnection* conn,
                                       QSemaphore* sync)
{
    auto* socket = new QTcpSocket(this);
    socket->connectToHost(*host, port);
    if (socket->waitForConnected(connectTimeoutMs)) {
        // Requests are small and answered one at a time: send them at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QMutexLocker managerLock(&mutex_);
        QMutexLocker connectionLock(&conn->mutex_);
        conn->socket_ = socket;
        connections_.insert(socket, conn);
        connect(socket, &QTcpSocket::readyRead, this, &DazivuziManager::onReadyRead);
    } else {
        delete socket;
    }
    sync->release();
}

void DazivuziManager::onSendSocketPacket(QTcpSocket* socket, const QByteArray* packet, QSemaphore* sync, bool* sent)
{
    *sent = socket->write(*packet) == packet->size();
    sync->release();
}

void DazivuziManager::onReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    QMutexLocker lock(&mutex_);
    if (DazivuziConnection* conn = connections_.value(socket))
        conn->readSocketData();
}
