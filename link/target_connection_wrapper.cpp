/*
 * Owns at most one connection made by CreateTargetConnection and passes each call through to it.
 * Calls that return a code go through forward, which yields TARGET_ERR_NO_DEVICE while nothing is
 * open. The others do nothing or return 0 or an empty string. openDevice replaces the held
 * connection, deleting the old one first.
 */
#include "link/target_connection_wrapper.h"

#include "link/target_connection_factory.h"
#include "link/target_error.h"

TargetConnectionWrapper::TargetConnectionWrapper() = default;

TargetConnectionWrapper::~TargetConnectionWrapper()
{
    // Deleting a null pointer does nothing, so this also holds when no device was ever opened.
    delete connection_;
}

bool TargetConnectionWrapper::openDevice(const QString& name)
{
    // The old connection is deleted, closing its port, before the new one opens, so the same port
    // name can be opened again. A failed open leaves connection_ null, never pointing at the
    // deleted object.
    delete connection_;
    connection_ = CreateTargetConnection(name);
    return connection_ != nullptr;
}

template <typename Call>
int TargetConnectionWrapper::forward(Call call)
{
    // Each caller's lambda captures its arguments by reference, so out-parameters such as value
    // are filled in place. With no connection they are left untouched.
    return connection_ ? call(*connection_) : TARGET_ERR_NO_DEVICE;
}

unsigned int TargetConnectionWrapper::connectionMode()
{
    // 0 sets none of the ConnectionModeFlag bits.
    return connection_ ? connection_->connectionMode() : 0;
}

void TargetConnectionWrapper::comBreak()
{
    // With nothing open there is no line to send a break on, so the call is ignored.
    if (connection_)
        connection_->comBreak();
}

int TargetConnectionWrapper::reopen(int disappearTimeout, int reappearTimeout)
{
    return forward([&](TargetConnection& c) { return c.reopen(disappearTimeout, reappearTimeout); });
}

int TargetConnectionWrapper::readInternal8(unsigned int address, unsigned char& value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.readInternal8(address, value, timeout); });
}

int TargetConnectionWrapper::read8(unsigned int address, unsigned char& value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.read8(address, value, timeout); });
}

int TargetConnectionWrapper::read16(unsigned int address, unsigned short& value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.read16(address, value, timeout); });
}

int TargetConnectionWrapper::read32(unsigned int address, unsigned int& value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.read32(address, value, timeout); });
}

int TargetConnectionWrapper::readBlock(unsigned int address, void* buffer, unsigned int size, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.readBlock(address, buffer, size, timeout); });
}

int TargetConnectionWrapper::writeInternal8(unsigned int address, unsigned char value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.writeInternal8(address, value, timeout); });
}

int TargetConnectionWrapper::write8(unsigned int address, unsigned char value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.write8(address, value, timeout); });
}

int TargetConnectionWrapper::write16(unsigned int address, unsigned short value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.write16(address, value, timeout); });
}

int TargetConnectionWrapper::write32(unsigned int address, unsigned int value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.write32(address, value, timeout); });
}

int TargetConnectionWrapper::writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.writeBlock(address, data, size, timeout); });
}

// readWords, writeReadBack and queueWrite32 are forwarded as well, instead of falling back to the
// base versions, so the held transport's own batching or queuing applies.
int TargetConnectionWrapper::readWords(const std::vector<unsigned int>& addresses, std::vector<unsigned int>& values,
                                       unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.readWords(addresses, values, timeout); });
}

int TargetConnectionWrapper::writeReadBack(unsigned int address, const void* data, unsigned int size, void* readBack,
                                           unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.writeReadBack(address, data, size, readBack, timeout); });
}

int TargetConnectionWrapper::queueWrite32(unsigned int address, unsigned int value, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.queueWrite32(address, value, timeout); });
}

int TargetConnectionWrapper::sendQueued()
{
    // Nothing open means nothing is queued, so this gives 0 instead of TARGET_ERR_NO_DEVICE.
    return connection_ ? connection_->sendQueued() : 0;
}

void TargetConnectionWrapper::clearEvents()
{
    if (connection_)
        connection_->clearEvents();
}

int TargetConnectionWrapper::waitAnyEvent(const QList<unsigned int>& events, unsigned int& event,
                                          unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.waitAnyEvent(events, event, timeout); });
}

int TargetConnectionWrapper::waitOneEvent(unsigned int event, unsigned int timeout)
{
    return forward([&](TargetConnection& c) { return c.waitOneEvent(event, timeout); });
}

QString TargetConnectionWrapper::linkLostReason() const
{
    // Empty when nothing is open, the same answer a working link gives.
    return connection_ ? connection_->linkLostReason() : QString();
}

void TargetConnectionWrapper::interrupt()
{
    // The base contract allows this call from another thread. It acts on whatever connection is
    // held at that moment.
    if (connection_)
        connection_->interrupt();
}
