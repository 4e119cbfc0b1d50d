/*
 * Turns the argument list into a checked set of settings, an error message or a request for help.
 * parse_command_line walks the arguments once, passes values through the small validators in the
 * unnamed namespace, and collects them in a local options object that starts with the defaults
 * from the header. Rules that tie several options together run after that walk, so they hold
 * whatever order the options came in. The result carries options only when all checks have passed;
 * otherwise it names the first problem met. usage_text prints default values from the same
 * structs, so those numbers follow a change in the header.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace orvanta {

namespace {

// Succeeds only when the whole string is one number. from_chars skips no blanks and takes no
// leading plus, and its end pointer must reach the end of the text, so "12x" and "" both fail. For
// an unsigned T a minus sign fails as well instead of wrapping to a huge value. With "12x" out has
// already become 12 when false is returned, so callers must not rely on it after a failure.
template <class T>
bool parse_number(std::string const& s, T& out) {
  auto const* b = s.data();
  auto const* e = s.data() + s.size();
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc{} && r.ptr == e;
}

// Accepts 1 to 64 ASCII letters, digits, dashes, underscores and dots. The explicit ranges keep
// the answer independent of the locale, which isalnum would not.
bool valid_node_id(std::string const& s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A TURN address a browser accepts in its ICE server list: "turn:" or "turns:",
// then printable ASCII without blanks, quotes or commas (the list separator).
bool valid_turn_url(std::string const& s) {
  if (s.size() > 256 || !(s.starts_with("turn:") || s.starts_with("turns:"))) return false;
  // A bare scheme is refused. The prefix test above guarantees at least five characters, so s[4]
  // exists: it is the colon in "turn:" and the letter s in "turns:", which makes the shortest
  // accepted lengths 6 and 7.
  if (s.size() <= (s[4] == ':' ? 5u : 6u)) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == ',') return false;
  return true;
}

// Splits at commas and checks each piece. An empty piece fails the URL check, so "turn:a,,turn:b"
// and a list with a trailing comma are refused. The clear at the start makes a repeated option
// replace the earlier list rather than extend it. On failure out keeps the pieces accepted so far.
bool parse_turn_urls(std::string const& text, std::vector<std::string>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    std::string url = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The count is tested before the push, so an eighth address still fits and a ninth makes the
    // whole list fail.
    if (!valid_turn_url(url) || out.size() == max_turn_urls) return false;
    out.push_back(std::move(url));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

// host and port are written only at the very end, so a bad value leaves the caller's defaults
// untouched.
bool split_host_port(std::string const& text, std::string& host, std::uint16_t& port) {
  std::string h, p;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    // For "[::1]:8080" close is 4, so the host is the 3 characters from index 1, "::1", and the
    // port text starts at index 6. The brackets are not part of the host.
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    // Without brackets the last colon separates the port, so whatever stands before it, other
    // colons included, becomes the host.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  unsigned v = 0;
  // The range is tested on the wider type before the cast, so 65536 is refused rather than
  // becoming 0. An empty port fails in parse_number. Port 0 passes, because --listen allows it; a
  // caller that cannot use it has to test for it.
  if (h.empty() || !parse_number(p, v) || v > 65535) return false;
  host = h;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// The defaults come from freshly constructed structs. The words "a year" after the binding
// lifetime are fixed text, so they must be changed by hand together with that default.
std::string usage_text() {
  limits d;
  options o;
  std::ostringstream s;
  s << "Usage: orvanta-signal --listen HOST:PORT (--db FILE | --redis HOST:PORT | --ephemeral) [options]\n"
       "\n"
       "  --listen HOST:PORT          address to serve WebSocket and /healthz on\n"
       "                              (port 0 picks a free port; the chosen one is logged)\n"
       "  --metrics-listen HOST:PORT  address to serve /metrics and /healthz on, or \"off\"\n"
       "                              (default "
    << o.metrics_host << ":" << o.metrics_port
    << "; keep it private)\n"
       "  --db FILE                   SQLite file keeping address ownership across restarts\n"
       "  --ephemeral                 keep address ownership in memory only, lost on exit\n"
       "                              (for tests; without it --db or --redis is required)\n"
       "  --redis HOST:PORT           share ownership and presence with other nodes via Redis\n"
       "  --node-id NAME              this node's name on Redis (required with --redis)\n"
       "  --redis-prefix TEXT         key and channel prefix (default "
    << o.redis_prefix
    << ")\n"
       "  --node-ttl SECONDS          a node silent this long counts as dead (default "
    << o.node_ttl.count()
    << ")\n"
       "  --redis-timeout SECONDS     a Redis command unanswered this long fails (default "
    << o.redis_timeout.count()
    << ")\n"
       "  --redis-queue-bytes N       Redis commands waiting per connection, in bytes (default "
    << o.redis_queue_bytes
    << ")\n"
       "  --trusted-proxy CIDR        peers in this block are a proxy: the client address\n"
       "                              (for the new-address budget) is its X-Real-IP header\n"
       "  --tls-cert FILE --tls-key FILE  serve TLS (PEM certificate chain and key)\n"
       "  --turn-secret-file FILE     hand each registered client short-lived TURN credentials\n"
       "                              made with the relay's shared secret, read from FILE\n"
       "  --turn-urls URL[,URL...]    the relay's addresses (turn:HOST:PORT, turns:...)\n"
       "  --turn-ttl SECONDS          lifetime of the credentials (default "
    << o.turn_ttl.count()
    << ")\n"
       "  --web-root DIR              also serve the built front end (ui/dist) from DIR\n"
       "  --threads N                 event loops, one thread each (default "
    << o.threads
    << ")\n"
       "  --max-message-bytes N       largest text message (default "
    << d.max_message_bytes
    << ")\n"
       "  --rate N                    frames per second per socket, control frames included (default "
    << d.frames.per_second
    << ")\n"
       "  --burst N                   burst size of the rate limit (default "
    << d.frames.burst
    << ")\n"
       "  --abuse-threshold N         refused frames before closing with 1008 (default "
    << d.frames.abuse_threshold
    << ")\n"
       "  --check-rate N              check-online messages per second per socket (default "
    << d.checks.per_second
    << ")\n"
       "  --check-burst N             burst size of the check-online limit (default "
    << d.checks.burst
    << ")\n"
       "  --idle-timeout SECONDS      close a socket without frames after (default "
    << d.idle_timeout.count()
    << ")\n"
       "  --handshake-timeout SECONDS TLS/WebSocket handshake limit (default "
    << d.handshake_timeout.count()
    << ")\n"
       "  --max-candidate-bytes N     largest data of an ice-candidate (default "
    << d.max_candidate_bytes
    << ")\n"
       "  --max-sdp-bytes N           largest data of an offer or answer (default "
    << d.max_sdp_bytes
    << ")\n"
       "  --max-queue-bytes N         outbound bytes per socket before closing it (default "
    << d.max_queue_bytes
    << ")\n"
       "  --max-inbound-bytes N       relayed bytes waiting for one socket before senders\n"
       "                              to it are refused, at most half the queue (default "
    << d.max_inbound_bytes
    << ")\n"
       "  --write-stall-timeout SECONDS  a write pending this long closes the socket (default "
    << d.write_stall_timeout.count()
    << ")\n"
       "  --new-addresses-per-hour N  new device addresses per client network (IPv4 address,\n"
       "                              IPv6 /64) and hour, 0 for unlimited (default "
    << d.new_addresses_per_hour
    << ")\n"
       "  --addresses-per-socket N    distinct addresses one connection may register (default "
    << d.addresses_per_socket
    << ")\n"
       "  --binding-ttl SECONDS       forget an address unused this long (default "
    << d.binding_ttl.count()
    << ", a year)\n"
       "  --max-connections-per-address N  0 for unlimited (default "
    << d.max_connections_per_address
    << ")\n"
       "  --max-connections N         total connections (default "
    << d.max_connections
    << ")\n"
       "  --verbose                   log connections and registrations\n";
  return s.str();
}

// Expects the arguments without the program name, since the first element is already read as an
// option. When an option is repeated, the last value wins, but a bad earlier value still fails the
// whole parse.
parse_result parse_command_line(std::vector<std::string> const& args) {
  parse_result r;
  options o;
  bool have_listen = false;
  auto fail = [&](std::string msg) {
    r.opts.reset();
    r.error = std::move(msg);
    return r;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string const& a = args[i];
    // Help ends the walk at once and leaves opts empty with no error text, so a caller has to look
    // at help before treating empty opts as a failure. Arguments after it are not examined, while
    // a bad one before it is reported first.
    if (a == "--help" || a == "-h") {
      r.help = true;
      return r;
    }
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (a == "--ephemeral") {
      o.ephemeral = true;
      continue;
    }
    // From here on the argument needs a value, so options that take none must be handled above.
    // The next argument is taken as the value whatever it looks like: "--db --verbose" sets the
    // path to "--verbose". An unknown option in last place is reported as missing its value.
    if (i + 1 >= args.size()) return fail("missing value for " + a);
    std::string const& v = args[++i];
    // Takes whole seconds from 1 to 86400, one day. These helpers store only what passes their own
    // bounds; a tighter bound tested afterwards by a branch sees the stored value, and if it
    // fails, the whole local options object is dropped.
    auto seconds = [&](std::chrono::seconds& out) {
      long n = 0;
      if (!parse_number(v, n) || n <= 0 || n > 86400) return false;
      out = std::chrono::seconds(n);
      return true;
    };
    auto size = [&](std::size_t& out, std::size_t min) {
      std::size_t n = 0;
      if (!parse_number(v, n) || n < min) return false;
      out = n;
      return true;
    };
    auto positive = [&](double& out) {
      double n = 0;
      // Written as !(n > 0) so that NaN, which from_chars can produce, is refused too; n <= 0
      // would let it through. Infinity fails the upper bound.
      if (!parse_number(v, n) || !(n > 0) || n > 1e9) return false;
      out = n;
      return true;
    };
    bool ok = true;
    if (a == "--listen") {
      ok = split_host_port(v, o.listen_host, o.listen_port);
      have_listen = ok;
    } else if (a == "--metrics-listen") {
      // An empty metrics_host is the mark for "not served"; the port keeps its previous value and
      // has no meaning then.
      if (v == "off")
        o.metrics_host.clear();
      else
        ok = split_host_port(v, o.metrics_host, o.metrics_port);
    } else if (a == "--db") {
      o.db_path = v;
      ok = !v.empty();
    } else if (a == "--redis") {
      // Port 0 is a request for a free port when listening, but nothing can be reached there, so
      // it is refused for an outgoing connection.
      ok = split_host_port(v, o.redis_host, o.redis_port) && o.redis_port != 0;
    } else if (a == "--node-id") {
      o.node_id = v;
      ok = valid_node_id(v);
    } else if (a == "--redis-prefix") {
      o.redis_prefix = v;
      ok = !v.empty() && v.size() <= 64 && v.find_first_of(" \t\r\n") == std::string::npos;
    } else if (a == "--node-ttl") {
      ok = seconds(o.node_ttl) && o.node_ttl.count() >= 2;
    } else if (a == "--redis-timeout") {
      ok = seconds(o.redis_timeout) && o.redis_timeout.count() <= 60;
    } else if (a == "--redis-queue-bytes") {
      ok = size(o.redis_queue_bytes, 64 * 1024);
    } else if (a == "--trusted-proxy") {
      o.trusted_proxy = v;
      // Checks the characters only, which catches a host name such as "proxy" early. The block
      // itself is not parsed here.
      ok = !v.empty() && v.find_first_not_of("0123456789abcdefABCDEF.:/") == std::string::npos;
    } else if (a == "--tls-cert") {
      o.tls_cert = v;
    } else if (a == "--tls-key") {
      o.tls_key = v;
    } else if (a == "--turn-secret-file") {
      o.turn_secret_file = v;
      ok = !v.empty();
    } else if (a == "--turn-urls") {
      ok = parse_turn_urls(v, o.turn_urls);
    } else if (a == "--turn-ttl") {
      ok = seconds(o.turn_ttl) && o.turn_ttl >= min_turn_ttl;
    } else if (a == "--web-root") {
      o.web_root = v;
      ok = !v.empty();
    } else if (a == "--threads") {
      ok = parse_number(v, o.threads) && o.threads >= 1 && o.threads <= 64;
    } else if (a == "--max-message-bytes") {
      ok = size(o.lim.max_message_bytes, 256) && o.lim.max_message_bytes <= 16 * 1024 * 1024;
    } else if (a == "--rate") {
      ok = positive(o.lim.frames.per_second);
    } else if (a == "--burst") {
      ok = positive(o.lim.frames.burst) && o.lim.frames.burst >= 1;
    } else if (a == "--abuse-threshold") {
      ok = positive(o.lim.frames.abuse_threshold);
      // One option sets the threshold of both budgets. The other two numbers of each budget have
      // options of their own.
      o.lim.checks.abuse_threshold = o.lim.frames.abuse_threshold;
    } else if (a == "--check-rate") {
      ok = positive(o.lim.checks.per_second);
    } else if (a == "--check-burst") {
      ok = positive(o.lim.checks.burst) && o.lim.checks.burst >= 1;
    } else if (a == "--idle-timeout") {
      ok = seconds(o.lim.idle_timeout);
    } else if (a == "--handshake-timeout") {
      ok = seconds(o.lim.handshake_timeout);
    } else if (a == "--max-candidate-bytes") {
      ok = size(o.lim.max_candidate_bytes, 64);
    } else if (a == "--max-sdp-bytes") {
      ok = size(o.lim.max_sdp_bytes, 256);
    } else if (a == "--max-queue-bytes") {
      ok = size(o.lim.max_queue_bytes, 1024);
    } else if (a == "--max-inbound-bytes") {
      ok = size(o.lim.max_inbound_bytes, 1024);
    } else if (a == "--write-stall-timeout") {
      ok = seconds(o.lim.write_stall_timeout);
    } else if (a == "--new-addresses-per-hour") {
      ok = size(o.lim.new_addresses_per_hour, 0);
    } else if (a == "--addresses-per-socket") {
      ok = size(o.lim.addresses_per_socket, 1) && o.lim.addresses_per_socket <= 8;
    } else if (a == "--binding-ttl") {
      long n = 0;
      // Has its own parsing because the one-day cap of seconds() is far below the default of a
      // year. The cap here is ten years of 365 days, 315360000 seconds, which fits even a 32-bit
      // long.
      ok = parse_number(v, n) && n > 0 && n <= 10L * 365 * 24 * 3600;
      o.lim.binding_ttl = std::chrono::seconds(n);
    } else if (a == "--max-connections-per-address") {
      ok = size(o.lim.max_connections_per_address, 0);
    } else if (a == "--max-connections") {
      ok = size(o.lim.max_connections, 1);
    } else {
      return fail("unknown option " + a);
    }
    // Common exit for all branches: they only set ok, and the message is built here from the
    // option and its value. A new branch that forgets to set ok would accept anything.
    if (!ok) return fail("bad value for " + a + ": " + v);
  }
  if (!have_listen) return fail("--listen HOST:PORT is required");
  // Relayed traffic alone never fills a socket's queue: its own replies still fit.
  o.lim.max_inbound_bytes = std::min(o.lim.max_inbound_bytes, o.lim.max_queue_bytes / 2);
  // Comparing the two empty() results is true when exactly one of them is given, so both or
  // neither pass. The TURN pair below uses the same test.
  if (o.tls_cert.empty() != o.tls_key.empty()) return fail("--tls-cert and --tls-key go together");
  if (!o.redis_host.empty() && o.node_id.empty()) return fail("--redis needs --node-id NAME");
  if (o.redis_host.empty() && !o.node_id.empty()) return fail("--node-id is only meaningful with --redis");
  if (!o.redis_host.empty() && !o.db_path.empty())
    return fail("--db and --redis exclude each other: with Redis, ownership lives in Redis");
  if (o.turn_secret_file.empty() != o.turn_urls.empty())
    return fail("--turn-secret-file and --turn-urls go together");
  // Together with the --db and --redis exclusion above and the check below, this leaves exactly
  // one place for the bindings: a file, Redis or memory.
  if (o.ephemeral && (!o.db_path.empty() || !o.redis_host.empty()))
    return fail("--ephemeral excludes --db and --redis");
  // Without a lasting store a restart would hand every address to whoever claims it first.
  if (!o.ephemeral && o.db_path.empty() && o.redis_host.empty())
    return fail("--db FILE is required (or --redis, or --ephemeral to keep addresses in memory only)");
  // The only place that fills opts, so a caller holding options knows that the cross-checks above
  // have passed.
  r.opts = std::move(o);
  return r;
}

}  // namespace orvanta
