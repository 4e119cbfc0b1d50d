// Command line and every operational limit, declared in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

struct limits {
  // Largest accepted text message; a larger one closes the socket with 1009.
  std::size_t max_message_bytes = 64 * 1024;
  // Token bucket per socket: sustained messages per second and burst size.
  double rate_per_second = 20;
  double rate_burst = 100;
  // Refused messages tolerated before the socket is closed with 1008. The
  // count decays at a quarter of the rate, so only sustained excess trips it.
  double abuse_threshold = 100;
  // A socket that sends no frame for this long is closed (clients ping every 30 s).
  std::chrono::seconds idle_timeout{75};
  // Time allowed for the TLS and HTTP/WebSocket handshake, and for a closing handshake.
  std::chrono::seconds handshake_timeout{10};
  // Outbound bytes queued for one socket; a reader slower than this is closed.
  std::size_t max_queue_bytes = 1024 * 1024;
  // A write that has not completed after this long marks a stalled reader.
  std::chrono::seconds write_stall_timeout{30};
  // Simultaneous connections per remote address (0: unlimited).
  std::size_t max_connections_per_address = 100;
  // Simultaneous connections in total.
  std::size_t max_connections = 200000;
  // Files under --web-root are held in memory, with their compressed forms.
  std::size_t max_web_root_bytes = 64 * 1024 * 1024;
  // Requests for files one connection may make before it is closed; between
  // requests it may stay idle for handshake_timeout.
  std::size_t max_requests_per_connection = 100;
};

// Bounds of the TURN settings: a credential must outlive the refresh that
// replaces it (sent at half its lifetime); more addresses than this are a typo.
inline constexpr std::chrono::seconds min_turn_ttl{10};
inline constexpr std::size_t max_turn_urls = 8;

struct options {
  std::string listen_host = "0.0.0.0";
  std::uint16_t listen_port = 8080;
  std::string db_path;     // empty: bindings kept in memory only
  std::string redis_host;  // empty: single node
  std::uint16_t redis_port = 6379;
  std::string node_id;
  std::chrono::seconds node_ttl{15};  // a node unseen this long counts as dead
  std::chrono::seconds presence_ttl{3600};
  std::string redis_prefix = "orvanta:";
  std::string tls_cert;
  std::string tls_key;
  // Short-lived TURN credentials for every registered socket: the relay's
  // shared secret is read from this file (never from the command line), and
  // each credential is valid for turn_ttl. Empty: no credentials are handed out.
  std::string turn_secret_file;
  std::vector<std::string> turn_urls;
  std::chrono::seconds turn_ttl{3600};
  // The built front end, served on the same address (empty: not served).
  std::string web_root;
  unsigned threads = 1;
  bool verbose = false;
  limits lim;
};

struct parse_result {
  std::optional<options> opts;
  std::string error;  // set when opts is empty and the reason is a bad argument
  bool help = false;
};

parse_result parse_command_line(std::vector<std::string> const& args);
std::string usage_text();

// Splits "HOST:PORT" ("[::1]:8080" for IPv6). Returns false on a bad form.
bool split_host_port(std::string const& text, std::string& host, std::uint16_t& port);

}  // namespace orvanta
