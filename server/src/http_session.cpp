#include "http_session.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include "log.hpp"
#include "static_site.hpp"
#include "ws_codec.hpp"
#include "ws_session.hpp"

namespace orvanta {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {
constexpr bool is_tls(beast::tcp_stream const*) {
  return false;
}
constexpr bool is_tls(beast::ssl_stream<beast::tcp_stream> const*) {
  return true;
}
}  // namespace

template <class Stream>
http_session<Stream>::http_session(Stream&& stream, hub& h, connection_slot slot, endpoint_role role)
    : stream_(std::move(stream)), hub_(h), slot_(std::move(slot)), role_(role) {}

template <class Stream>
void http_session<Stream>::run() {
  beast::get_lowest_layer(stream_).expires_after(hub_.opts().lim.handshake_timeout);
  if constexpr (is_tls(static_cast<Stream const*>(nullptr))) {
    stream_.async_handshake(net::ssl::stream_base::server,
                            [self = this->shared_from_this()](beast::error_code ec) {
                              if (ec) {
                                self->hub_.stats().reject(rejection::handshake);
                                log::debug("TLS handshake failed: " + ec.message());
                                return;
                              }
                              self->do_read();
                            });
  } else {
    do_read();
  }
}

template <class Stream>
void http_session<Stream>::do_read() {
  parser_.emplace();
  parser_->header_limit(8 * 1024);
  beast::get_lowest_layer(stream_).expires_after(hub_.opts().lim.handshake_timeout);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&http_session::on_read, this->shared_from_this()));
}

template <class Stream>
void http_session<Stream>::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    if (ec != http::error::end_of_stream) {
      hub_.stats().reject(rejection::handshake);
      log::debug("HTTP request failed: " + ec.message());
    }
    return;
  }
  auto req = parser_->release();
  parser_.reset();
  if (role_ == endpoint_role::public_ && websocket::is_upgrade(req)) return upgrade(req);
  respond(req);
}

template <class Stream>
void http_session<Stream>::upgrade(http::request<http::empty_body> const& req) {
  // RFC 6455 server handshake; no extensions (no compression) and no subprotocol.
  auto key = req[http::field::sec_websocket_key];
  auto version = req[http::field::sec_websocket_version];
  switch (ws::check_upgrade({version.data(), version.size()}, {key.data(), key.size()})) {
    case ws::upgrade_check::ok:
      break;
    case ws::upgrade_check::bad_version:
      hub_.stats().reject(rejection::handshake);
      return reply_error(req, http::status::upgrade_required, "Sec-WebSocket-Version: 13\r\n");
    case ws::upgrade_check::bad_key:
      hub_.stats().reject(rejection::handshake);
      return reply_error(req, http::status::bad_request, {});
  }
  handshake_ =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Server: orvanta-signal\r\nSec-WebSocket-Accept: ";
  handshake_ += ws::accept_key(std::string_view(key.data(), key.size()));
  handshake_ += "\r\n\r\n";
  boost::system::error_code ec;
  auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec).address();
  network_ = hub_.client_network(peer, req["X-Real-IP"]);
  net::async_write(stream_, net::buffer(handshake_),
                   [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) {
                       self->hub_.stats().reject(rejection::handshake);
                       return;
                     }
                     self->hand_over();
                   });
}

template <class Stream>
void http_session<Stream>::hand_over() {
  // Bytes that followed the request belong to the WebSocket.
  auto rest = buffer_.cdata();
  std::string early(static_cast<char const*>(rest.data()), rest.size());
  beast::get_lowest_layer(stream_).expires_never();
  if constexpr (is_tls(static_cast<Stream const*>(nullptr))) {
    std::make_shared<ws_session<tls_stream>>(std::move(stream_), hub_, std::move(slot_), network_,
                                             std::move(early))
        ->start();
  } else {
    std::make_shared<ws_session<plain_stream>>(stream_.release_socket(), hub_, std::move(slot_), network_,
                                               std::move(early))
        ->start();
  }
}

template <class Stream>
void http_session<Stream>::reply_error(http::request<http::empty_body> const& req, http::status status,
                                       std::string_view extra_headers) {
  response_ = std::make_shared<http::response<http::string_body>>();
  auto& res = *response_;
  res.version(req.version());
  res.keep_alive(false);
  res.result(status);
  res.set(http::field::server, "orvanta-signal");
  if (!extra_headers.empty()) res.set(http::field::sec_websocket_version, "13");
  res.body() = "bad WebSocket handshake\n";
  res.prepare_payload();
  http::async_write(stream_, res,
                    [self = this->shared_from_this()](beast::error_code, std::size_t) { self->close(); });
}

template <class Stream>
void http_session<Stream>::respond(http::request<http::empty_body> const& req) {
  hub_.stats().http_requests.fetch_add(1, std::memory_order_relaxed);
  response_ = std::make_shared<http::response<http::string_body>>();
  auto& res = *response_;
  res.version(req.version());
  res.keep_alive(false);
  res.set(http::field::server, "orvanta-signal");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");

  auto target = req.target();
  auto path = target.substr(0, target.find('?'));
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, "GET, HEAD");
    res.body() = "method not allowed\n";
  } else if (path == "/healthz") {
    bool healthy = hub_.dir().healthy();
    res.result(healthy ? http::status::ok : http::status::service_unavailable);
    res.body() = healthy ? "ok\n" : "redis unavailable\n";
  } else if (path == "/metrics" && role_ == endpoint_role::metrics) {
    res.result(http::status::ok);
    res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    res.body() = hub_.stats().render();
  } else if (hub_.site() && role_ == endpoint_role::public_) {
    return serve_file(req);
  } else if (path == "/" && role_ == endpoint_role::public_) {
    res.result(http::status::upgrade_required);
    res.set(http::field::upgrade, "websocket");
    res.body() = "WebSocket endpoint\n";
  } else {
    res.result(http::status::not_found);
    res.body() = "not found\n";
  }
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  http::async_write(stream_, res,
                    [self = this->shared_from_this()](beast::error_code, std::size_t) { self->close(); });
}

template <class Stream>
void http_session<Stream>::serve_file(http::request<http::empty_body> const& req) {
  auto answer = hub_.site()->serve({.target = std::string_view(req.target().data(), req.target().size()),
                                    .accept_encoding = req[http::field::accept_encoding],
                                    .if_none_match = req[http::field::if_none_match]});
  auto& res = file_response_.emplace();
  res.version(req.version());
  res.result(static_cast<unsigned>(answer.status));
  res.set(http::field::server, "orvanta-signal");
  for (auto const& [name, value] : answer.headers) res.set(name, value);
  bool keep_alive = req.keep_alive() && ++requests_ < hub_.opts().lim.max_requests_per_connection;
  res.keep_alive(keep_alive);
  if (req.method() == http::verb::head) {
    res.content_length(answer.body.size());
  } else {
    res.body() = http::span_body<char const>::value_type(answer.body.data(), answer.body.size());
    res.prepare_payload();
  }
  beast::get_lowest_layer(stream_).expires_after(hub_.opts().lim.handshake_timeout);
  http::async_write(stream_, res,
                    [self = this->shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                      self->file_response_.reset();
                      if (ec) return;
                      // The next request (another file, or the WebSocket upgrade) may follow on this
                      // connection.
                      if (keep_alive) return self->do_read();
                      self->close();
                    });
}

template <class Stream>
void http_session<Stream>::close() {
  beast::error_code ec;
  if constexpr (is_tls(static_cast<Stream const*>(nullptr))) {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
    stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
  } else {
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  }
}

template class http_session<beast::tcp_stream>;
template class http_session<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace orvanta
