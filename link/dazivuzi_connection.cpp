/*
 * Implements each memory access as one request frame and a wait for its answer. genericRead and
 * genericWrite build the frame and tell the decoder what to expect. exchange hands the frame to
 * the manager thread and sleeps on answered_ until readSocketData, running on that thread, has fed
 * the decoder a whole answer. Events reach the decoder's queue the same way and wake
 * eventArrived_. mutex_ is released before each call into the manager, whose lock is always taken
 * first.
 */
#include "link/dazivuzi_connection.h"

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "link/count_down_timer.h"
#include "link/dazivuzi_manager.h"
#include "link/host_server_protocol.h"
#include "link/memory_access.h"
#include "link/target_device.h"
#include "link/target_error.h"

namespace {
const char* const ServerClosedText = "the debug-host server closed the connection";

unsigned char readCode(bool internal, unsigned int size)
{
    if (internal)
        return CMD_READ_INTERNAL8;
    // Sizes other than 1 and 2 give the 32-bit read; internal access always uses the 8-bit
    // internal command, whatever the size.
    return size == 1 ? CMD_READ8 : size == 2 ? CMD_READ16 : CMD_READ32;
}

unsigned char writeCode(bool internal, unsigned int size)
{
    if (internal)
        return CMD_WRITE_INTERNAL8;
    switch (size) {
    case 1: return CMD_WRITE8;
    case 2: return CMD_WRITE16;
    case 4: return CMD_WRITE32;
    // Any other size is written as a block frame; writeBlock keeps each such frame to at most
    // HOST_WRITE_CHUNK bytes.
    default: return HOST_CMD_WRITE_BLOCK;
    }
}

bool isValueSize(unsigned int size)
{
    return size == 1 || size == 2 || size == 4;
}
} // namespace

DazivuziConnection::DazivuziConnection() = default;

DazivuziConnection::~DazivuziConnection()
{
    // The socket is checked under the lock, but removeConnection is called after the lock is
    // released, because that call takes the manager's lock and then this one.
    bool connected = false;
    {
        std::unique_lock lock(mutex_);
        connected = socket_ != nullptr;
    }
    if (connected)
        DazivuziManager::instance()->removeConnection(this);
}

bool DazivuziConnection::openServer(const QString& host, unsigned short port)
{
    {
        std::unique_lock lock(mutex_);
        // Reset before reconnecting, so no partial answer or closed flag from the previous server
        // connection carries over.
        decoder_.restart();
        serverClosed_ = false;
    }
    DazivuziManager* manager = DazivuziManager::instance();
    manager->removeConnection(this);
    // The name is looked up here, so that a slow lookup holds up this caller only,
    // not the thread that serves every connection.
    const QHostInfo lookup = QHostInfo::fromName(host);
    // Addresses are tried in lookup order and the first that accepts wins; an empty list falls
    // straight through to the failure path.
    for (const QHostAddress& address : lookup.addresses()) {
        if (manager->openConnection(address.toString(), port, this))
            return true;
    }
    std::lock_guard lock(mutex_);
    // Only a failed or empty lookup sets the message here; when addresses were found but all
    // refused, the socket error that onConnectionOpen stored is kept.
    if (lookup.error() != QHostInfo::NoError || lookup.addresses().isEmpty())
        openError_ = lookup.errorString();
    return false;
}

QString DazivuziConnection::errorString() const
{
    std::lock_guard lock(mutex_);
    return openError_;
}

int DazivuziConnection::enableEvents(bool on)
{
    QTcpSocket* socket = nullptr;
    {
        std::unique_lock lock(mutex_);
        // The switch takes effect at once, even when no socket is connected.
        decoder_.setEventsEnabled(on);
        socket = socket_;
    }
    if (!socket)
        return TARGET_ERR_NO_DEVICE;
    if (isServerClosed())
        return TARGET_ERR_IO;
    std::vector<unsigned char> frame;
    AppendHostEventSwitch(frame, on);
    // The server sends no confirmation, so no answer is awaited and 0 is returned once the frame
    // is handed over.
    DazivuziManager::instance()->sendFrame(socket, QByteArray(reinterpret_cast<const char*>(frame.data()),
                                                              qsizetype(frame.size())));
    return TARGET_OK;
}

unsigned int DazivuziConnection::connectionMode()
{
    return CONNECTION_TCPHOST | CONNECTION_DEBUGHOST;
}

void DazivuziConnection::comBreak() {}

int DazivuziConnection::reopen(int, int)
{
    return TARGET_OK;
}

int DazivuziConnection::readInternal8(unsigned int address, unsigned char& value, unsigned int timeout)
{
    return genericRead(address, true, &value, 1, timeout);
}

int DazivuziConnection::read8(unsigned int address, unsigned char& value, unsigned int timeout)
{
    return genericRead(address, false, &value, 1, timeout);
}

int DazivuziConnection::read16(unsigned int address, unsigned short& value, unsigned int timeout)
{
    unsigned char bytes[2];
    const int r = genericRead(address, false, bytes, 2, timeout);
    if (r == TARGET_OK)
        value = static_cast<unsigned short>(bytes[0] | bytes[1] << 8);
    return r;
}

int DazivuziConnection::read32(unsigned int address, unsigned int& value, unsigned int timeout)
{
    unsigned char bytes[4];
    const int r = genericRead(address, false, bytes, 4, timeout);
    if (r == TARGET_OK)
        value = LoadLe32(bytes);
    return r;
}

int DazivuziConnection::readBlock(unsigned int address, void* buffer, unsigned int size, unsigned int timeout)
{
    return genericRead(address, false, buffer, size, timeout);
}

int DazivuziConnection::writeInternal8(unsigned int address, unsigned char value, unsigned int timeout)
{
    return genericWrite(address, true, &value, 1, timeout);
}

int DazivuziConnection::write8(unsigned int address, unsigned char value, unsigned int timeout)
{
    return genericWrite(address, false, &value, 1, timeout);
}

int DazivuziConnection::write16(unsigned int address, unsigned short value, unsigned int timeout)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    return genericWrite(address, false, bytes, 2, timeout);
}

int DazivuziConnection::write32(unsigned int address, unsigned int value, unsigned int timeout)
{
    unsigned char bytes[4];
    StoreLe32(bytes, value);
    return genericWrite(address, false, bytes, 4, timeout);
}

int DazivuziConnection::writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A size of two and a half chunks goes as two full frames and a half one, each at address plus
    // the bytes already sent; the first error stops the rest, and the earlier frames stay written.
    for (unsigned int done = 0; done < size;) {
        const unsigned int n = std::min<unsigned int>(size - done, HOST_WRITE_CHUNK);
        if (const int r = genericWrite(address + done, false, bytes + done, n, timeout); r != TARGET_OK)
            return r;
        done += n;
    }
    return TARGET_OK;
}

int DazivuziConnection::genericRead(unsigned int address, bool internal, void* buffer, unsigned int size,
                                    unsigned int timeout)
{
    // A zero-size read sends nothing and leaves the buffer untouched.
    if (size == 0)
        return TARGET_OK;
    std::vector<unsigned char> request;
    // Only whole values have a single-read command; every other size is a block read.
    if (isValueSize(size) || internal)
        AppendHostReadRequest(request, readCode(internal, size), address);
    else
        AppendHostReadBlockRequest(request, address, size);
    {
        std::unique_lock lock(mutex_);
        // The decoder learns where to copy the answer before the frame is sent, so an answer that
        // arrives at once still finds its destination.
        decoder_.expectRead(address, buffer, size);
    }
    return exchange(request, timeout);
}

int DazivuziConnection::genericWrite(unsigned int address, bool internal, const void* data, unsigned int size,
                                     unsigned int timeout)
{
    std::vector<unsigned char> request;
    // Every write, even a single byte, goes through the same exchange as a read and waits for its
    // acknowledgement.
    AppendHostWriteRequest(request, writeCode(internal, size), address, data, size);
    {
        std::unique_lock lock(mutex_);
        decoder_.expectWriteAck();
    }
    return exchange(request, timeout);
}

int DazivuziConnection::exchange(const std::vector<unsigned char>& request, unsigned int timeout)
{
    // DEFAULT_TIMEOUT selects the connection's own 5000 ms; any other value is taken as
    // milliseconds.
    CountDownTimer timer(timeout == DEFAULT_TIMEOUT ? defaultTimeoutMs_ : timeout);
    QTcpSocket* socket = nullptr;
    {
        std::unique_lock lock(mutex_);
        if (!socket_) {
            // Each exit clears the expectation, so a stale one cannot claim a later answer.
            decoder_.expectNothing();
            return TARGET_ERR_NO_DEVICE;
        }
        if (interrupted_ || serverClosed_) {
            decoder_.expectNothing();
            return interrupted_ ? TARGET_ERR_CANCELED : TARGET_ERR_IO;
        }
        socket = socket_;
    }
    // The hand-over waits for the manager thread, which takes the manager's lock
    // before ours: never hold ours across it.
    const QByteArray bytes(reinterpret_cast<const char*>(request.data()), qsizetype(request.size()));
    const bool sent = DazivuziManager::instance()->sendFrame(socket, bytes);
    std::unique_lock lock(mutex_);
    if (!sent) {
        // A connected socket takes every frame: this one has lost its server.
        serverClosed_ = true;
        decoder_.expectNothing();
        return TARGET_ERR_IO;
    }
    while (!decoder_.complete()) {
        if (interrupted_ || serverClosed_) {
            decoder_.expectNothing();
            return interrupted_ ? TARGET_ERR_CANCELED : TARGET_ERR_IO;
        }
        if (timer.expired()) {
            decoder_.expectNothing(); // an answer that comes later is ignored
            return TARGET_ERR_TIMEOUT;
        }
        // wait_for wakes on a notify from readSocketData, interrupt or serverClosed, or when the
        // remaining time runs out; the loop rechecks completion first, so a spurious wake-up costs
        // only a recheck.
        answered_.wait_for(lock, std::chrono::milliseconds(timer.remained()));
    }
    // Cleared on success too, before the caller's buffer can go out of scope.
    decoder_.expectNothing();
    return TARGET_OK;
}

void DazivuziConnection::clearEvents()
{
    std::unique_lock lock(mutex_);
    decoder_.clearEvents();
}

template <typename Accept>
int DazivuziConnection::waitEvent(Accept accept, unsigned int timeout)
{
    CountDownTimer timer(timeout == DEFAULT_TIMEOUT ? defaultTimeoutMs_ : timeout);
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!decoder_.hasEvents()) {
            if (interrupted_)
                return TARGET_ERR_CANCELED;
            if (serverClosed_)
                return TARGET_ERR_IO;
            if (timer.expired())
                return TARGET_ERR_TIMEOUT;
            eventArrived_.wait_for(lock, std::chrono::milliseconds(timer.remained()));
        }
        // Unlike an answer, an event that is not accepted is consumed and lost; the loop goes back
        // to waiting with the same deadline.
        if (accept(decoder_.takeEvent()))
            return TARGET_OK;
    }
}

int DazivuziConnection::waitAnyEvent(const QList<unsigned int>& events, unsigned int& event, unsigned int timeout)
{
    return waitEvent(
        [&](unsigned int id) {
            if (!events.contains(id))
                return false;
            // event is written only on a match; on any error it keeps its old value.
            event = id;
            return true;
        },
        timeout);
}

int DazivuziConnection::waitOneEvent(unsigned int event, unsigned int timeout)
{
    return waitEvent([event](unsigned int id) { return id == event; }, timeout);
}

void DazivuziConnection::interrupt()
{
    {
        std::lock_guard lock(mutex_);
        // Nothing here clears the flag, and openServer does not either, so every later exchange or
        // wait on this object fails with TARGET_ERR_CANCELED.
        interrupted_ = true;
    }
    answered_.notify_all();
    eventArrived_.notify_all();
}

QString DazivuziConnection::linkLostReason() const
{
    return isServerClosed() ? QString::fromLatin1(ServerClosedText) : QString();
}

bool DazivuziConnection::isServerClosed() const
{
    std::lock_guard lock(mutex_);
    return serverClosed_;
}

void DazivuziConnection::readSocketData()
{
    std::unique_lock lock(mutex_);
    if (!socket_)
        return;
    const QByteArray bytes = socket_->readAll();
    const unsigned int completed =
        decoder_.feed(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
    // One feed can finish an answer and also queue events, so both condition variables may be
    // woken.
    if (completed & (HostAnswerDecoder::ReadDone | HostAnswerDecoder::WriteAcked))
        answered_.notify_all();
    if (completed & HostAnswerDecoder::EventsArrived)
        eventArrived_.notify_all();
}

void DazivuziConnection::serverClosed()
{
    {
        std::lock_guard lock(mutex_);
        // Set before notifying, so every waiter wakes, finds the flag and returns TARGET_ERR_IO;
        // only openServer clears it.
        serverClosed_ = true;
    }
    answered_.notify_all();
    eventArrived_.notify_all();
}
