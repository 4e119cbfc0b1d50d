// The first request on a new connection (after TLS, when configured): on the
// public endpoint a WebSocket upgrade on any path, GET /healthz and, with a web
// root, the front end's files over a kept-alive connection; on the private one
// GET /metrics or GET /healthz.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <optional>

#include "connection_limiter.hpp"
#include "endpoint_role.hpp"
#include "hub.hpp"

namespace orvanta {

template <class Stream>
class http_session final : public std::enable_shared_from_this<http_session<Stream>> {
 public:
  http_session(Stream&& stream, hub& h, connection_slot slot, endpoint_role role);
  void run();

 private:
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t n);
  void respond(boost::beast::http::request<boost::beast::http::empty_body> const& req);
  void serve_file(boost::beast::http::request<boost::beast::http::empty_body> const& req);
  void upgrade(boost::beast::http::request<boost::beast::http::empty_body> const& req);
  void hand_over();
  void reply_error(boost::beast::http::request<boost::beast::http::empty_body> const& req,
                   boost::beast::http::status status, std::string_view extra_headers);
  void close();

  Stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> response_;
  // A file of the web root, sent from the site's memory.
  std::optional<boost::beast::http::response<boost::beast::http::span_body<char const>>> file_response_;
  std::size_t requests_ = 0;
  std::string handshake_;
  hub& hub_;
  connection_slot slot_;
  endpoint_role role_;
  network_key network_{};  // the client's, for the new-address budget
};

using plain_http_session = http_session<boost::beast::tcp_stream>;
using tls_http_session = http_session<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

extern template class http_session<boost::beast::tcp_stream>;
extern template class http_session<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

}  // namespace orvanta
