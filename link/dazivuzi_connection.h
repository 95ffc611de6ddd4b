#pragma once
// Memory access and events through a TCP debug-host server (host:port). Every
// socket lives on the one manager thread of the process; this object hands its
// requests over and waits for the answers that the manager thread decodes. One
// request is in flight at a time and every write waits for its acknowledgement.

#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "link/host_answer_decoder.h"
#include "link/target_connection.h"
#include "vossel_export.h"

class QTcpSocket;
class DazivuziManager;

class VOSSEL_EXPORT DazivuziConnection : public TargetConnection {
public:
    DazivuziConnection();
    ~DazivuziConnection() override; // closes the server connection
    DazivuziConnection(const DazivuziConnection&) = delete;
    DazivuziConnection& operator=(const DazivuziConnection&) = delete;

    // Connects to the server, closing an earlier server connection of this object
    // first. False when the server does not accept within 200 ms.
    bool openServer(const QString& host, unsigned short port);
    // Why the last openServer failed ("Host not found", "Connection refused", ...).
    QString errorString() const;
    // Asks the server to send target events (or to stop). Events that arrive while
    // they are off are dropped. -997 without a server connection, else 0: the
    // server does not confirm.
    int enableEvents(bool on);

    unsigned int connectionMode() override; // CONNECTION_TCPHOST | CONNECTION_DEBUGHOST
    void comBreak() override;               // no line to break
    int reopen(int disappearTimeout, int reappearTimeout) override; // nothing to reopen: 0
    int readInternal8(unsigned int address, unsigned char& value, unsigned int timeout) override;
    int read8(unsigned int address, unsigned char& value, unsigned int timeout) override;
    int read16(unsigned int address, unsigned short& value, unsigned int timeout) override;
    int read32(unsigned int address, unsigned int& value, unsigned int timeout) override;
    int readBlock(unsigned int address, void* buffer, unsigned int size, unsigned int timeout) override;
    int writeInternal8(unsigned int address, unsigned char value, unsigned int timeout) override;
    int write8(unsigned int address, unsigned char value, unsigned int timeout) override;
    int write16(unsigned int address, unsigned short value, unsigned int timeout) override;
    int write32(unsigned int address, unsigned int value, unsigned int timeout) override;
    // Any size: sent in frames of HOST_WRITE_CHUNK bytes, each acknowledged in turn;
    // the time-out applies to each frame.
    int writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout) override;
    void clearEvents() override;
    // Takes received events oldest first and drops those not in `events`; an empty
    // list therefore matches nothing and ends in a time-out.
    int waitAnyEvent(const QList<unsigned int>& events, unsigned int& event, unsigned int timeout) override;
    // Drops the events received before `event`.
    int waitOneEvent(unsigned int event, unsigned int timeout) override;
    // Once the server has closed the connection, the request waiting then and every
    // later one fail at once with -996 (events that came before the close are still
    // taken), until openServer connects again.
    QString linkLostReason() const override;
    void interrupt() override;

private:
    friend class DazivuziManager;

    int genericRead(unsigned int address, bool internal, void* buffer, unsigned int size, unsigned int timeout);
    int genericWrite(unsigned int address, bool internal, const void* data, unsigned int size,
                     unsigned int timeout);
    // Sends one request and waits until the manager thread has decoded its whole
    // answer. The caller has told the decoder what to expect.
    int exchange(const std::vector<unsigned char>& request, unsigned int timeout);
    template <typename Accept>
    int waitEvent(Accept accept, unsigned int timeout);
    // Manager thread: the socket has bytes.
    void readSocketData();
    // Manager thread: the server closed the connection (or it broke).
    void serverClosed();
    bool isServerClosed() const;

    mutable std::mutex mutex_; // guards everything below
    HostAnswerDecoder decoder_;
    std::condition_variable answered_;     // the request in flight is complete
    std::condition_variable eventArrived_;
    QTcpSocket* socket_ = nullptr; // created, used and deleted on the manager thread
    QString openError_;
    bool serverClosed_ = false;
    bool interrupted_ = false; // for good: the run on this connection was stopped
    const unsigned int defaultTimeoutMs_ = 5000;
};

// The ports of `host` from `firstPort` to `lastPort` (inclusive, ascending) on
// which a debug-host server accepts a connection, as "host:port" names that
// CreateTargetConnection takes. Each silent port costs up to 200 ms.
VOSSEL_EXPORT QStringList DazivuziScan(const QString& host, unsigned short firstPort, unsigned short lastPort);
