// Accepts connections and hands each to an HTTP session on a strand of its own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <memory>

#include "connection_limiter.hpp"
#include "hub.hpp"

namespace orvanta {

class listener : public std::enable_shared_from_this<listener> {
public:
    // Binds and listens at once (throws on failure); accepting starts with run().
    listener(boost::asio::io_context& ioc, boost::asio::ip::tcp::endpoint endpoint, boost::asio::ssl::context* tls,
             hub& h, connection_limiter& limiter);

    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
    void run();
    void stop();

private:
    void do_accept();
    void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& ioc_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    boost::asio::ssl::context* tls_;
    hub& hub_;
    connection_limiter& limiter_;
    bool stopped_ = false;
    bool warned_fd_ = false;
};

}  // namespace orvanta
