// What the hub needs from a WebSocket session, independent of its transport.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orvanta {

class session_base : public std::enable_shared_from_this<session_base> {
public:
    virtual ~session_base() = default;

    // Queues a complete text frame for this socket. Safe from any thread.
    virtual void deliver(std::string frame) = 0;
    // Another socket registered the same address with its secret.
    virtual void close_replaced() = 0;
    // The server is shutting down.
    virtual void close_going_away() = 0;

private:
    friend class hub;
    // Owned by the hub and guarded by its mutex.
    std::uint64_t reg_key_ = 0;
    std::uint64_t reg_seq_ = 0;
    bool reg_active_ = false;
    bool left_ = false;
};

}  // namespace orvanta
