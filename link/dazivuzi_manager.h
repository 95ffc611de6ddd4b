#pragma once
// The one thread of the process that owns every TCP socket of the debug-host
// server connections. Worker threads never touch a socket: they hand their
// request over with a queued signal and wait on a semaphore until this thread has
// done it. Answers arrive here and go to the connection that owns the socket.
// Lock order: the manager's mutex before a connection's mutex.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QTcpSocket>
#include <QThread>

#include "link/dazivuzi_connection.h"

class DazivuziManager : public QThread {
    Q_OBJECT

public:
    // Created on first use and never destroyed. Creates a QCoreApplication when the
    // program has none, since sockets need an event loop.
    static DazivuziManager* instance();

    // Connects `conn` to the server; false when it does not accept within 200 ms.
    bool openConnection(const QString& host, unsigned short port, DazivuziConnection* conn);
    // Queues `frame` on the socket; false when the socket refuses it.
    bool sendFrame(QTcpSocket* socket, const QByteArray& frame);
    // Detaches and closes the socket of `conn`, if it has one.
    void removeConnection(DazivuziConnection* conn);

signals:
    void doConnectionOpen(const QString* host, quint16 port, DazivuziConnection* conn, QSemaphore* sync);
    void doSendSocketPacket(QTcpSocket* socket, const QByteArray* packet, QSemaphore* sync, bool* sent);

private slots:
    void onReadyRead();
    void onConnectionOpen(const QString* host, quint16 port, DazivuziConnection* conn, QSemaphore* sync);
    void onSendSocketPacket(QTcpSocket* socket, const QByteArray* packet, QSemaphore* sync, bool* sent);

private:
    DazivuziManager();
    void stop();

    QMutex mutex_; // guards connections_
    QMap<QTcpSocket*, DazivuziConnection*> connections_;
};
