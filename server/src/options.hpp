// Command line and every operational limit, declared in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// A token bucket: sustained rate, burst size, and the refusals tolerated before
// the socket is closed with 1008. The refusal count decays at a quarter of the
// rate, so only sustained excess trips it.
struct rate_budget {
  double per_second;
  double burst;
  double abuse_threshold;
};

struct limits {
  // Largest accepted text message; a larger one closes the socket with 1009.
  std::size_t max_message_bytes = 64 * 1024;
  // Every frame a socket sends, control frames included, is taken from this budget.
  rate_budget frames{20, 100, 100};
  // "check-online" messages of one registered socket, beside the frame budget.
  rate_budget checks{2, 20, 100};
  // A socket that sends no message for this long is closed (clients ping every
  // 30 s); control frames do not keep it open.
  std::chrono::seconds idle_timeout{75};
  // Time allowed for the TLS and HTTP/WebSocket handshake, and for a closing handshake.
  std::chrono::seconds handshake_timeout{10};
  // Largest `data` of a relayed message by type: request, accept, deny and
  // cancel carry none (null), an ICE candidate a little, a session description more.
  std::size_t max_candidate_bytes = 2 * 1024;
  std::size_t max_sdp_bytes = 32 * 1024;
  // Outbound bytes queued for one socket; a reader slower than this is closed.
  std::size_t max_queue_bytes = 1024 * 1024;
  // Relayed bytes waiting for one socket: beyond this, senders to it are refused
  // (the target is not closed for what others send it). At most half of max_queue_bytes.
  std::size_t max_inbound_bytes = 256 * 1024;
  // A write that has not completed after this long marks a stalled reader.
  std::chrono::seconds write_stall_timeout{30};
  // New device addresses one client network (IPv4 address, IPv6 /64) may claim
  // per hour (0: unlimited), and distinct addresses one socket may register.
  std::size_t new_addresses_per_hour = 10;
  std::size_t addresses_per_socket = 2;
  // A binding unused for this long is forgotten and its address free again.
  std::chrono::seconds binding_ttl{365L * 24 * 3600};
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
  // GET /metrics is served only here, never on the public address; empty host: not served.
  std::string metrics_host = "127.0.0.1";
  std::uint16_t metrics_port = 9464;  // not 9090, where Prometheus itself listens
  std::string db_path;                // empty: Redis keeps the bindings, or --ephemeral was given
  bool ephemeral = false;             // bindings kept in memory only, lost on exit
  std::string redis_host;             // empty: single node
  std::uint16_t redis_port = 6379;
  std::string node_id;
  std::chrono::seconds node_ttl{15};  // a node unseen this long counts as dead
  std::chrono::seconds presence_ttl{3600};
  std::string redis_prefix = "orvanta:";
  // A Redis command unanswered this long fails, and the connection is renewed.
  std::chrono::seconds redis_timeout{2};
  // Bytes of Redis commands waiting for their reply, per connection; beyond it they fail at once.
  std::size_t redis_queue_bytes = 16 * 1024 * 1024;
  // Connections from this address block come through a proxy that names the
  // client in X-Real-IP; empty: every peer is the client itself.
  std::string trusted_proxy;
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
