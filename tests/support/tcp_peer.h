#pragma once
// The server end of a TCP debug-host link, for scripted servers in tests: a
// listening socket on 127.0.0.1 that takes one client at a time, cuts what the
// client sends into frames and sends answers exactly as given.

#include <QString>
#include <functional>
#include <thread>

#include "tests/support/pty_pair.h"

namespace vtest {

class TcpPeer {
public:
    TcpPeer(); // listens on a free port; a failure fails the running test
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    unsigned short port() const { return port_; }
    QString name() const; // 127.0.0.1:port

    // Takes the next client; false when none connects within the time.
    bool accept(int timeoutMs = 2000);
    // The next whole frame from the client; empty on time-out or when it left.
    Bytes nextFrame(int timeoutMs = 2000);
    // True when the client sent nothing more within the time (and is still there).
    bool quietFor(int timeoutMs);
    // True when the client closed its end within the time.
    bool clientClosed(int timeoutMs = 2000);
    bool send(const Bytes& bytes);
    void closeClient();
    void closeListener();

private:
    bool fill(std::size_t count, int timeoutMs);

    int listener_ = -1;
    int client_ = -1;
    unsigned short port_ = 0;
    Bytes pending_;
};

// Runs a server script on its own thread; joins it when destroyed.
class ScriptedServer {
public:
    ScriptedServer(TcpPeer& peer, std::function<void(TcpPeer&)> script);
    ~ScriptedServer();
    void join();

private:
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (free a moment ago).
unsigned short UnusedTcpPort();

// A port on 127.0.0.1 that refuses every connection while this object lives: it is
// bound but never listens, so nothing else can take it meanwhile.
class RefusingTcpPort {
public:
    RefusingTcpPort(); // a failure fails the running test
    ~RefusingTcpPort();
    RefusingTcpPort(const RefusingTcpPort&) = delete;
    RefusingTcpPort& operator=(const RefusingTcpPort&) = delete;

    unsigned short port() const { return port_; }
    QString name() const; // 127.0.0.1:port

private:
    unsigned short port_ = 0;
    int fd_ = -1;
};

} // namespace vtest
