#include "listener.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include "http_session.hpp"
#include "log.hpp"

namespace orvanta {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

listener::listener(std::vector<net::io_context*> loops, tcp::endpoint endpoint, net::ssl::context* tls,
                   hub& h, connection_limiter& limiter, endpoint_role role)
    : loops_(std::move(loops)),
      acceptor_(*loops_[0]),
      retry_(*loops_[0]),
      tls_(tls),
      hub_(h),
      limiter_(limiter),
      role_(role) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

void listener::run() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->do_accept(); });
}

void listener::stop() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    self->stopped_ = true;
    boost::system::error_code ec;
    self->acceptor_.close(ec);
    self->retry_.cancel();
  });
}

void listener::do_accept() {
  if (stopped_) return;
  auto& loop = *loops_[next_loop_];
  next_loop_ = (next_loop_ + 1) % loops_.size();
  acceptor_.async_accept(loop, beast::bind_front_handler(&listener::on_accept, shared_from_this()));
}

void listener::on_accept(boost::system::error_code ec, tcp::socket socket) {
  if (stopped_) return;
  if (ec) {
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec.value() == ENFILE) {
      // Out of file descriptors: pause instead of spinning on accept.
      if (!warned_fd_) log::warn("accept failed: " + ec.message() + "; pausing new connections");
      warned_fd_ = true;
      retry_.expires_after(std::chrono::milliseconds(200));
      retry_.async_wait([self = shared_from_this()](boost::system::error_code e) {
        if (!e) self->do_accept();
      });
      return;
    }
    log::debug("accept failed: " + ec.message());
    return do_accept();
  }
  warned_fd_ = false;
  boost::system::error_code rec;
  auto remote = socket.remote_endpoint(rec);
  if (rec) return do_accept();
  auto slot = limiter_.try_acquire(remote.address());
  if (!slot) {
    log::debug("connection refused by the connection limits");
    socket.close(rec);
    return do_accept();
  }
  socket.set_option(tcp::no_delay(true), rec);
  // The session runs on the loop that owns its socket.
  auto ex = socket.get_executor();
  if (tls_) {
    auto s = std::make_shared<tls_http_session>(
        beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls_), hub_,
        std::move(*slot), role_);
    net::post(ex, [s] { s->run(); });
  } else {
    auto s = std::make_shared<plain_http_session>(beast::tcp_stream(std::move(socket)), hub_,
                                                  std::move(*slot), role_);
    net::post(ex, [s] { s->run(); });
  }
  do_accept();
}

}  // namespace orvanta
