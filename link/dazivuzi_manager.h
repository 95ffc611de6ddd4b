#pragma once
// The one thread of the process that owns every TCP socket of the debug-host
// server connections. Worker threads never touch a socket: they hand their
// request over with a queued signal and wait on a semaphore until this thread has
// done it. Answers arrive here and go to the connection that owns the socket.
// Lock order: the manager's mutex before a connection's mutex.
//
// The hand-over and the locks are standard-library primitives rather than Qt's,
// so that the thread sanitizer sees how the threads meet.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTcpSocket>
#include <QThread>
#include <latch>
#include <mutex>
#include <semaphore>

#include "link/dazivuzi_connection.h"

class DazivuziManager : public QThread {
    Q_OBJECT

public:
    using Sync = std::binary_semaphore;

    // Created on first use and never destroyed. Creates a QCoreApplication when the
    // program has none, since sockets need an event loop.
    static DazivuziManager* instance();

    // Connects `conn` to the server at `host`, an address in text form (names are
    // looked up by the caller); false when it does not accept within 200 ms.
    bool openConnection(const QString& host, unsigned short port, DazivuziConnection* conn);
    // Queues `frame` on the socket; false when the socket refuses it.
    bool sendFrame(QTcpSocket* socket, const QByteArray& frame);
    // Detaches and closes the socket of `conn`, if it has one.
    void removeConnection(DazivuziConnection* conn);

signals:
    void doConnectionOpen(const QString* host, quint16 port, DazivuziConnection* conn, DazivuziManager::Sync* sync);
    void doSendSocketPacket(QTcpSocket* socket, const QByteArray* packet, DazivuziManager::Sync* sync, bool* sent);
    void doCloseSocket(QTcpSocket* socket, DazivuziManager::Sync* sync);

private slots:
    void onReadyRead();
    void onDisconnected();
    void onConnectionOpen(const QString* host, quint16 port, DazivuziConnection* conn, DazivuziManager::Sync* sync);
    void onSendSocketPacket(QTcpSocket* socket, const QByteArray* packet, DazivuziManager::Sync* sync, bool* sent);
    void onCloseSocket(QTcpSocket* socket, DazivuziManager::Sync* sync);

protected:
    void run() override;

private:
    DazivuziManager();
    void stop();

    std::latch running_{1};  // the thread's event dispatcher exists
    std::latch quitting_{1}; // stop() has woken the event loop for the last time
    std::mutex mutex_;      // guards connections_
    QMap<QTcpSocket*, DazivuziConnection*> connections_;
};
