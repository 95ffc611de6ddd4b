/*
 * Declares the owning wrapper connection. It overrides every operation of TargetConnection,
 * including those that have base defaults, and keeps its connection through one raw owned pointer.
 */
#pragma once
// A connection that opens another one by port name, owns it and forwards every
// operation to it. Without an open connection every operation fails with -997.

#include <QString>

#include "link/target_connection.h"
#include "vossel_export.h"

class VOSSEL_EXPORT TargetConnectionWrapper : public TargetConnection {
public:
    TargetConnectionWrapper();
    ~TargetConnectionWrapper() override; // deletes the owned connection
    // Copying is deleted because two copies would delete the same owned connection. The base class
    // itself allows copies, so this deletion has to stay.
    TargetConnectionWrapper(const TargetConnectionWrapper&) = delete;
    TargetConnectionWrapper& operator=(const TargetConnectionWrapper&) = delete;

    // Closes the connection held so far, then opens `name` (CreateTargetConnection).
    // False, and no connection, when that fails.
    bool openDevice(const QString& name);

    unsigned int connectionMode() override;
    void comBreak() override;
    int reopen(int disappearTimeout, int reappearTimeout) override;
    int readInternal8(unsigned int address, unsigned char& value, unsigned int timeout) override;
    int read8(unsigned int address, unsigned char& value, unsigned int timeout) override;
    int read16(unsigned int address, unsigned short& value, unsigned int timeout) override;
    int read32(unsigned int address, unsigned int& value, unsigned int timeout) override;
    int readBlock(unsigned int address, void* buffer, unsigned int size, unsigned int timeout) override;
    int writeInternal8(unsigned int address, unsigned char value, unsigned int timeout) override;
    int write8(unsigned int address, unsigned char value, unsigned int timeout) override;
    int write16(unsigned int address, unsigned short value, unsigned int timeout) override;
    int write32(unsigned int address, unsigned int value, unsigned int timeout) override;
    int writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout) override;
    int readWords(const std::vector<unsigned int>& addresses, std::vector<unsigned int>& values,
                  unsigned int timeout) override;
    int writeReadBack(unsigned int address, const void* data, unsigned int size, void* readBack,
                      unsigned int timeout) override;
    int queueWrite32(unsigned int address, unsigned int value, unsigned int timeout) override;
    int sendQueued() override;
    void clearEvents() override;
    int waitAnyEvent(const QList<unsigned int>& events, unsigned int& event, unsigned int timeout) override;
    int waitOneEvent(unsigned int event, unsigned int timeout) override;
    QString linkLostReason() const override;
    // May be called from another thread while the worker is using the wrapper, as the base
    // contract allows.
    void interrupt() override;

private:
    // Takes any callable on TargetConnection& that returns int. As a template, each forwarder's
    // lambda is called directly.
    template <typename Call>
    int forward(Call call);

    // Owned, and deleted in the destructor and by openDevice. It is null while nothing is open,
    // which every forwarder checks.
    TargetConnection* connection_ = nullptr;
};
