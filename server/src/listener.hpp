// Accepts connections and spreads them over the event loops, round robin.
// The public listener serves WebSocket and /healthz; the private one /metrics
// and /healthz, without TLS.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <vector>

#include "connection_limiter.hpp"
#include "endpoint_role.hpp"
#include "hub.hpp"

namespace orvanta {

class listener : public std::enable_shared_from_this<listener> {
 public:
  // Binds and listens at once (throws on failure); accepting starts with run().
  // The acceptor lives on loops[0].
  listener(std::vector<boost::asio::io_context*> loops, boost::asio::ip::tcp::endpoint endpoint,
           boost::asio::ssl::context* tls, hub& h, connection_limiter& limiter, endpoint_role role);

  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
  void run();
  void stop();

 private:
  void do_accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  std::vector<boost::asio::io_context*> loops_;
  std::size_t next_loop_ = 0;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  boost::asio::ssl::context* tls_;
  hub& hub_;
  connection_limiter& limiter_;
  endpoint_role role_;
  bool stopped_ = false;
  bool warned_fd_ = false;
};

}  // namespace orvanta
