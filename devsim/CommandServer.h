#pragma once
// The TCP command side of the simulated devices: one wildcard listener on the command port, and
// each accepted connection served by the device whose address it was made to, all on the event
// loop.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

class CommandSession;
class RequestRecorder;
class SimDevice;
class AddressIndex;
struct SessionReply;

class CommandServer {
  public:
    /// `devices` and `recorder` (may be null) must outlive the server.
    CommandServer(EventLoop& loop, std::vector<SimDevice*> devices, const CipherKey& keySeed,
                  RequestRecorder* recorder);
    ~CommandServer();
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    /// Listens on 0.0.0.0:`port` and starts serving on the loop. Throws std::system_error.
    void open(std::uint16_t port);

    /// Connections accepted for a device so far.
    std::uint64_t connectionsServed() const { return served_; }

  private:
    using Clock = std::chrono::steady_clock;

    struct Chunk {
        std::vector<std::uint8_t> bytes;
        Clock::time_point notBefore{};
        bool closeAfter = false;
    };

    struct Connection {
        std::uint64_t id = 0;
        UniqueFd fd;
        SimDevice* device = nullptr;
        std::unique_ptr<CommandSession> session;
        std::vector<std::uint8_t> inbound;
        std::deque<Chunk> outbound;
        std::size_t frontSent = 0;
        std::size_t outboundBytes = 0;
        std::vector<std::uint8_t> held;  // a write waiting for company
        std::uint64_t holdGeneration = 0;
        bool timerPending = false;
        bool closing = false;  // nothing more is read; the connection ends once its writes are out
    };

    void onListenerReady();
    void pauseListener();
    void accept(UniqueFd connection);
    void onConnectionEvents(std::uint64_t id, short revents);
    /// False when the connection was closed.
    bool readFrom(Connection& c);
    bool takeFrames(Connection& c);
    void deliver(Connection& c, SessionReply reply);
    void enqueue(Connection& c, std::vector<std::uint8_t> bytes);
    /// Writes what is due; false when the connection was closed.
    bool flush(Connection& c);
    void flushLater(std::uint64_t id);
    void close(std::uint64_t id);
    Connection* find(std::uint64_t id);

    EventLoop& loop_;
    std::unique_ptr<AddressIndex> byAddress_;
    CipherKey keySeed_;
    RequestRecorder* recorder_;
    std::mt19937 random_;
    UniqueFd listener_;
    std::uint64_t nextId_ = 1;
    std::uint64_t served_ = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
};

}  // namespace nimbrel::devsim
