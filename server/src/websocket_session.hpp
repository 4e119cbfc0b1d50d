// One client's WebSocket. Everything below runs on the socket's strand: one read
// at a time, one write in flight over a bounded queue; other sessions reach it
// only through deliver(), which posts onto that strand.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "connection_limiter.hpp"
#include "frame_queue.hpp"
#include "hub.hpp"
#include "message.hpp"
#include "rate_limiter.hpp"
#include "session_base.hpp"

namespace orvanta {

using plain_next_layer = boost::asio::ip::tcp::socket;
using tls_next_layer = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using upgrade_request = boost::beast::http::request<boost::beast::http::empty_body>;

template <class NextLayer>
class websocket_session final : public session_base {
public:
    websocket_session(NextLayer&& next, hub& h, connection_slot slot);
    ~websocket_session() override;

    void run(upgrade_request req);

    void deliver(std::string frame) override;
    void close_replaced() override;
    void close_going_away() override;

private:
    using clock = std::chrono::steady_clock;

    std::shared_ptr<websocket_session> self()
    {
        return std::static_pointer_cast<websocket_session>(shared_from_this());
    }

    void on_accept(boost::beast::error_code ec);
    void do_read();
    void on_read(boost::beast::error_code ec, std::size_t n);
    bool handle(std::string_view text);
    void handle_register(client_message& msg);
    void on_registered(std::string const& id, hub::reg_outcome outcome);
    void send(std::string frame);
    void do_write();
    void on_write(boost::beast::error_code ec, std::size_t n);
    void start_close(boost::beast::websocket::close_reason reason);
    void abort();

    boost::beast::websocket::stream<NextLayer, false> ws_;
    boost::beast::flat_buffer in_;
    frame_queue out_;
    std::string current_;   // the frame being written
    hub& hub_;
    connection_slot slot_;
    rate_limiter rate_;
    clock::time_point write_started_{};
    std::array<char, 9> id_{};
    bool registered_ = false;
    bool registering_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool joined_ = false;
};

extern template class websocket_session<plain_next_layer>;
extern template class websocket_session<tls_next_layer>;

}  // namespace orvanta
