// Signaling server benchmark: memory per registered connection and relay cost.
//
// Starts orvanta-signal on loopback, opens N registered WebSocket connections
// from several 127.0.0.x source addresses, reports the server's resident memory
// per connection, then relays 1 KiB messages between pairs for a fixed time and
// reports messages per second, one-way latency and the CPU time of the server
// and of this load generator. The same relay load then runs against a minimal
// reference relay (no validation, no limits) started by this program, so the
// server's cost per message can be read as a ratio on a noisy machine.
//
// Everything runs on loopback and stops by itself (a watchdog ends it after
// --max-seconds whatever happens).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifndef IP_BIND_ADDRESS_NO_PORT
// The Linux value, for C library headers that do not define the option yet.
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace {

// ---------------------------------------------------------------- options

struct bench_options {
  std::string server;
  // main replaces 0 with the descriptor budget and raises the number to at least two connections
  // per pair.
  int connections = 0;  // 0: as many as the open-file limit allows
  int pairs = 500;
  int window = 2;      // messages in flight per pair
  // The filler is this size less 40 bytes. For 1024 that is 984 bytes, and with the time stamp and
  // the JSON around it the data object comes to 1021 bytes; the type and target fields come on
  // top.
  int size = 1024;     // bytes of each relayed message's data
  double seconds = 5;  // per measured run
  int runs = 3;
  int addresses = 4;  // 127.0.0.1 .. 127.0.0.N
  int max_seconds = 540;
  bool reference = true;
};

void usage() {
  std::fprintf(stderr,
               "usage: orvanta-signal-bench --server PATH [--connections N] [--pairs P] [--window W]\n"
               "         [--size BYTES] [--seconds S] [--runs R] [--addresses K] [--no-reference]\n"
               "         [--max-seconds S]\n");
}

// ---------------------------------------------------------------- helpers

std::uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Each start function adds its process here, so that die and the watchdog can end the children
// before this process exits.
std::vector<pid_t> g_children;

void kill_children() {
  for (pid_t p : g_children)
    if (p > 0) kill(p, SIGKILL);
}

// Signal handler for the watchdog. It uses write and _exit because stdio and exit may not be
// called from a handler: the signal could have interrupted them halfway. Exit status 3 sets a
// timeout apart from the 2 used for other errors.
void on_alarm(int) {
  static char const msg[] = "benchmark watchdog: time limit reached, stopping\n";
  (void)!write(2, msg, sizeof msg - 1);
  kill_children();
  _exit(3);
}

// Prints the text for errno, so it has to be called straight after the call that failed, before
// anything else can change the value.
[[noreturn]] void die(char const* what) {
  std::fprintf(stderr, "benchmark: %s: %s\n", what, std::strerror(errno));
  kill_children();
  std::exit(2);
}

// Returns -1 when the process is gone or has no such line; sscanf leaves the value untouched on
// lines that do not match.
long rss_kib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// User plus system CPU time of a process, in seconds.
double process_cpu(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name stands in parentheses and may itself hold spaces or parentheses, so counting
  // fields from the start would be unreliable. The last closing parenthesis ends the name, and two
  // characters further on is the state field.
  char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields after the command: state(3) ... utime(14) stime(15).
  std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  // The kernel counts in clock ticks. At 100 ticks per second, 250 ticks are 2.5 s and the finest
  // step is 10 ms, so very short runs give coarse figures.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double self_cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Appends one WebSocket frame. Client frames carry a mask (an all-zero key
// keeps the generator cheap; the server unmasks all the same).
void append_frame(std::string& out, std::string_view payload, bool masked) {
  // Room for the longest header: 2 fixed bytes, 8 of extended length and 4 of mask.
  unsigned char h[14];
  std::size_t n = 0;
  h[n++] = 0x81;  // FIN, text
  unsigned char mask_bit = masked ? 0x80 : 0;
  // The second byte holds lengths up to 125 directly; 126 and 127 announce a 16-bit or a 64-bit
  // length, high byte first. A payload of 1024 bytes is written as 126, 0x04, 0x00.
  if (payload.size() < 126) {
    h[n++] = static_cast<unsigned char>(mask_bit | payload.size());
  } else if (payload.size() < 65536) {
    h[n++] = mask_bit | 126;
    h[n++] = static_cast<unsigned char>(payload.size() >> 8);
    h[n++] = static_cast<unsigned char>(payload.size() & 0xFF);
  } else {
    h[n++] = mask_bit | 127;
    for (int i = 7; i >= 0; --i) h[n++] = static_cast<unsigned char>((payload.size() >> (8 * i)) & 0xFF);
  }
  if (masked)
    for (int i = 0; i < 4; ++i) h[n++] = 0;
  out.append(reinterpret_cast<char*>(h), n);
  out.append(payload);
}

// Parses one frame at `pos`; returns false when incomplete. Unmasks in place.
bool next_frame(std::string& buf, std::size_t& pos, std::string_view& payload, int& opcode) {
  // On false, pos has not moved, so the caller keeps the bytes and tries again after the next
  // read. On true, payload is a view into buf and holds until buf is changed, which is why callers
  // erase the consumed bytes after their loop and not inside it.
  if (buf.size() - pos < 2) return false;
  auto const* p = reinterpret_cast<unsigned char*>(buf.data() + pos);
  opcode = p[0] & 0x0F;
  bool masked = p[1] & 0x80;
  std::uint64_t len = p[1] & 0x7F;
  std::size_t hdr = 2;
  if (len == 126) {
    if (buf.size() - pos < 4) return false;
    len = (std::uint64_t(p[2]) << 8) | p[3];
    hdr = 4;
  } else if (len == 127) {
    if (buf.size() - pos < 10) return false;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
    hdr = 10;
  }
  std::size_t mask_at = hdr;
  if (masked) hdr += 4;
  // Checked before any byte is unmasked. Unmasking half a frame and starting over on the next call
  // would apply the key twice to the first part. A masked frame of 1024 bytes needs 8 header
  // bytes, 1032 in all.
  if (buf.size() - pos < hdr + len) return false;
  char* data = buf.data() + pos + hdr;
  if (masked) {
    unsigned char const* key = p + mask_at;
    for (std::uint64_t i = 0; i < len; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
  }
  payload = std::string_view(data, len);
  pos += hdr + len;
  return true;
}

// Writes what it can; keeps the rest in `pending`.
bool flush_out(int fd, std::string& pending) {
  while (!pending.empty()) {
    ssize_t w = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      return false;
    }
    pending.erase(0, static_cast<std::size_t>(w));
  }
  return true;
}

// ---------------------------------------------------------------- load generator

struct client {
  // A client moves through these from left to right, driven by poll, read_from and on_message;
  // fail can move it to dead from any of them.
  enum class state { connecting, handshaking, registering, ready, dead };
  int fd = -1;
  state st = state::connecting;
  std::string in;
  std::string out;
  int peer = -1;
  bool initiator = false;
  std::string id;
  std::string to_peer;  // message template addressed to the peer
  // Offset in to_peer of the 20 digits that send_to_peer overwrites, so the template is built once
  // and not for each message.
  std::size_t stamp_at = 0;
};

class generator {
 public:
  // Keeps a reference to the options, so they have to outlive the generator.
  generator(std::uint16_t port, bench_options const& o) : port_(port), o_(o) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) die("epoll_create1");
  }

  // Opens `n` connections and registers each; returns the seconds it took.
  double connect_all(int n, int concurrency = 512) {
    auto t0 = now_ns();
    clients_.resize(static_cast<std::size_t>(n));
    int started = 0;
    int in_flight = 0;
    ready_ = 0;
    while (ready_ + dead_ < n) {
      while (in_flight < concurrency && started < n) {
        start(started++);
        ++in_flight;
      }
      int before = ready_ + dead_;
      poll(50);
      // Clients that became ready or died during this poll free their places. If 40 of 512 settle,
      // 472 remain and the next turn starts 40 more.
      in_flight -= (ready_ + dead_) - before;
      if (now_ns() - t0 > 120ull * 1000000000ull) {
        std::fprintf(stderr, "benchmark: connecting took over 120 s (%d ready, %d failed)\n", ready_, dead_);
        break;
      }
    }
    if (dead_ > 0) std::fprintf(stderr, "benchmark: %d connections failed\n", dead_);
    return static_cast<double>(now_ns() - t0) / 1e9;
  }

  int ready() const { return ready_; }

  // Pairs the first 2*pairs connections and prepares their messages.
  void make_pairs(int pairs) {
    pairs_ = std::min<int>(pairs, static_cast<int>(clients_.size()) / 2);
    std::string filler(static_cast<std::size_t>(std::max(0, o_.size - 40)), 'x');
    for (int p = 0; p < pairs_; ++p) {
      int a = 2 * p, b = 2 * p + 1;
      link(a, b, true, filler);
      link(b, a, false, filler);
    }
  }

  struct run_result {
    double seconds = 0;
    std::uint64_t messages = 0;
    double p50_us = 0, p99_us = 0;
    double server_cpu = 0, generator_cpu = 0;
  };

  // One run is a second of warm-up, the measured time and then a drain. It can be repeated on the
  // same connections, which is how measure uses it.
  run_result run(pid_t server, double seconds) {
    // Each initiator starts `window` messages; every arrival is answered
    // at once, so the load is a closed loop.
    relaying_ = true;
    // Only the even client of each pair starts messages. With 500 pairs and a window of 2, about
    // 1000 messages are then under way throughout, and the rate depends on how fast they come
    // back.
    for (int p = 0; p < pairs_; ++p)
      for (int w = 0; w < o_.window; ++w) send_to_peer(clients_[static_cast<std::size_t>(2 * p)]);
    auto warm_until = now_ns() + 1000000000ull;
    while (now_ns() < warm_until) poll(1);

    latencies_.clear();
    // Reserved before the clock starts, so that up to two million samples are stored without a
    // reallocation in the middle of the measurement.
    latencies_.reserve(2000000);
    received_ = 0;
    measuring_ = true;
    double s0 = process_cpu(server), g0 = self_cpu();
    auto t0 = now_ns();
    auto end = t0 + static_cast<std::uint64_t>(seconds * 1e9);
    while (now_ns() < end) poll(1);
    auto t1 = now_ns();
    double s1 = process_cpu(server), g1 = self_cpu();
    measuring_ = false;

    // Let the messages in flight drain before the next run.
    relaying_ = false;
    // With relaying_ off, arrivals are read but not answered, so the exchange dies out. Otherwise
    // the next run would add its window to the messages still circulating and measure a heavier
    // load.
    auto drain_until = now_ns() + 500000000ull;
    while (now_ns() < drain_until) poll(5);

    run_result r;
    r.seconds = static_cast<double>(t1 - t0) / 1e9;
    r.messages = received_;
    r.server_cpu = s1 - s0;
    r.generator_cpu = g1 - g0;
    if (!latencies_.empty()) {
      auto pct = [&](double q) {
        // The index is rounded down: with 1001 samples, 0.99 selects index 990. nth_element
        // reorders the list but loses nothing, so the second percentile can be taken from the same
        // list.
        auto k = static_cast<std::size_t>(q * static_cast<double>(latencies_.size() - 1));
        std::nth_element(latencies_.begin(), latencies_.begin() + static_cast<std::ptrdiff_t>(k),
                         latencies_.end());
        return static_cast<double>(latencies_[k]) / 1000.0;
      };
      r.p50_us = pct(0.50);
      r.p99_us = pct(0.99);
    }
    return r;
  }

  void close_all() {
    for (auto& c : clients_)
      if (c.fd >= 0) ::close(c.fd);
    clients_.clear();
  }

 private:
  // Starts a connection without waiting for it; poll notices when it is established.
  void start(int i) {
    auto& c = clients_[static_cast<std::size_t>(i)];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) die("socket");
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // bind is used here to fix the source address. With this option the kernel leaves the choice
    // of port to connect, when the destination is known too.
    setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    // Spreads the clients over the source addresses in turn: with 4 addresses, client 5 uses
    // 127.0.0.2. Each address has its own range of ports, so more addresses allow more connections
    // to the one server port.
    src.sin_addr.s_addr = htonl(0x7F000001u + static_cast<std::uint32_t>(i % o_.addresses));
    if (::bind(c.fd, reinterpret_cast<sockaddr*>(&src), sizeof src) < 0) die("bind");
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port_);
    dst.sin_addr.s_addr = htonl(0x7F000001u);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0 && errno != EINPROGRESS)
      die("connect");
    char idbuf[16];
    // Nine digits and different for each client: client 7 becomes 100000007.
    std::snprintf(idbuf, sizeof idbuf, "%09d", 100000000 + i);
    c.id = idbuf;
    c.st = client::state::connecting;
    epoll_event ev{};
    // Edge-triggered: an event comes when the socket's condition changes, not for as long as it
    // lasts. So read_from reads and flush_out writes until the call would block, and the
    // registration never needs changing.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    ev.data.u64 = static_cast<std::uint64_t>(i);
    if (epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev) < 0) die("epoll_ctl");
  }

  void link(int from, int to, bool initiator, std::string const& filler) {
    auto& c = clients_[static_cast<std::size_t>(from)];
    c.peer = to;
    c.initiator = initiator;
    c.to_peer = std::string(R"({"type":")") + (initiator ? "offer" : "answer") + R"(","targetId":")" +
                clients_[static_cast<std::size_t>(to)].id + R"(","data":{"t":")";
    c.stamp_at = c.to_peer.size();
    // Twenty places hold any 64-bit number, and send_to_peer pads with zeros to the same width, so
    // the length of the message never changes.
    c.to_peer += "00000000000000000000";
    c.to_peer += R"(","sdp":")" + filler + R"("}})";
  }

  void send_to_peer(client& c) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(now_ns()));
    // Copies 20 bytes and leaves out the terminator that snprintf adds, which would otherwise
    // overwrite the quote after the digits.
    std::memcpy(c.to_peer.data() + c.stamp_at, digits, 20);
    append_frame(c.out, c.to_peer, true);
    if (!flush_out(c.fd, c.out)) fail(c);
  }

  // Counts a client as dead only if it was not ready yet, so it appears once in ready_ + dead_,
  // the sum connect_all compares with n. A second call for the same client does nothing.
  void fail(client& c) {
    if (c.st == client::state::dead) return;
    if (c.st != client::state::ready) ++dead_;
    c.st = client::state::dead;
    ::close(c.fd);
    c.fd = -1;
  }

  void poll(int timeout_ms) {
    epoll_event evs[512];
    int n = epoll_wait(ep_, evs, 512, timeout_ms);
    for (int k = 0; k < n; ++k) {
      auto& c = clients_[static_cast<std::size_t>(evs[k].data.u64)];
      if (c.st == client::state::dead) continue;
      if (evs[k].events & (EPOLLERR | EPOLLHUP)) {
        fail(c);
        continue;
      }
      if (c.st == client::state::connecting && (evs[k].events & EPOLLOUT)) {
        // A non-blocking connect reports its result here once the socket is writable; 0 means it
        // is established.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err) {
          fail(c);
          continue;
        }
        // The request is only queued at this point. The same event goes on to the flush below,
        // which has to follow, because an edge-triggered socket that stays writable may not report
        // it again.
        c.st = client::state::handshaking;
        c.out =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
      }
      if (evs[k].events & EPOLLOUT) {
        if (!flush_out(c.fd, c.out)) {
          fail(c);
          continue;
        }
      }
      if (evs[k].events & EPOLLIN) read_from(c);
    }
  }

  void read_from(client& c) {
    char buf[65536];
    for (;;) {
      ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
      if (r > 0) {
        c.in.append(buf, static_cast<std::size_t>(r));
        continue;
      }
      if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        fail(c);
        return;
      }
      if (errno == EINTR) continue;
      break;
    }
    std::size_t pos = 0;
    if (c.st == client::state::handshaking) {
      // The response can arrive in pieces. Until the blank line is there, the bytes stay in c.in
      // and the next read continues from them.
      auto end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      if (c.in.compare(0, 12, "HTTP/1.1 101") != 0) {
        fail(c);
        return;
      }
      // Frames may follow the headers in the same read, so parsing goes on right after the blank
      // line.
      pos = end + 4;
      c.st = client::state::registering;
      std::string reg = R"({"type":"register","deviceId":")" + c.id + R"(","secret":"s)" + c.id + R"("})";
      append_frame(c.out, reg, true);
      if (!flush_out(c.fd, c.out)) {
        fail(c);
        return;
      }
    }
    std::string_view payload;
    int opcode = 0;
    while (next_frame(c.in, pos, payload, opcode)) {
      if (opcode == 8) {
        fail(c);
        return;
      }
      // Control frames other than close are skipped; next_frame has already moved past them.
      if (opcode != 1) continue;
      on_message(c, payload);
      if (c.st == client::state::dead) return;
    }
    c.in.erase(0, pos);
  }

  void on_message(client& c, std::string_view msg) {
    if (c.st == client::state::registering) {
      if (msg.find(R"("type":"registered")") != std::string_view::npos) {
        c.st = client::state::ready;
        ++ready_;
      } else {
        std::fprintf(stderr, "benchmark: registration refused: %.*s\n", static_cast<int>(msg.size()),
                     msg.data());
        fail(c);
      }
      return;
    }
    auto t = msg.find(R"("t":")");
    if (t == std::string_view::npos) {
      // Prints the first five errors, so a server that refuses each message does not flood the
      // output.
      if (msg.find(R"("type":"error")") != std::string_view::npos && errors_++ < 5)
        std::fprintf(stderr, "benchmark: server error: %.*s\n", static_cast<int>(msg.size()), msg.data());
      return;
    }
    // The marker is five characters long and the stamp 20. The copy into a string gives strtoull
    // the terminator that a view into the buffer does not have.
    std::uint64_t sent = std::strtoull(std::string(msg.substr(t + 5, 20)).c_str(), nullptr, 10);
    if (measuring_) {
      ++received_;
      // Kept in 32 bits to halve the memory per sample; a latency above about 4.29 s is stored as
      // the largest value.
      latencies_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(now_ns() - sent, UINT32_MAX)));
    }
    // The answer leaves at once with a new stamp, so each message measures one direction and the
    // number under way stays the same.
    if (relaying_ && c.peer >= 0) send_to_peer(c);
  }

  int ep_;
  std::uint16_t port_;
  bench_options const& o_;
  std::vector<client> clients_;
  int ready_ = 0;
  int dead_ = 0;
  int pairs_ = 0;
  int errors_ = 0;
  bool relaying_ = false;
  bool measuring_ = false;
  std::uint64_t received_ = 0;
  std::vector<std::uint32_t> latencies_;
};

// ---------------------------------------------------------------- reference relay

// The least a relay can do: WebSocket handshake, unmask, find targetId and data
// by text search, prepend fromId, write. No validation, limits or JSON parsing.
[[noreturn]] void reference_relay(int lfd) {
  int ep = epoll_create1(0);
  struct peer {
    std::string in, out;
    bool open = false;
    std::string id;
  };
  std::unordered_map<int, peer> peers;
  std::unordered_map<std::string, int> by_id;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  // Server frames go out unmasked, as the protocol requires. What the socket does not take stays
  // in the peer's out buffer until its next EPOLLOUT event.
  auto send_frame = [&](int fd, std::string_view payload) {
    auto& p = peers[fd];
    append_frame(p.out, payload, false);
    flush_out(fd, p.out);
  };
  // The name passed in includes the opening quote of the value, and the result runs to the next
  // quote: for "type":" in an offer it gives offer. A missing name or quote gives an empty view.
  // Escaped quotes are not understood, which suffices for the generator's own messages.
  auto field = [](std::string_view msg, std::string_view name) -> std::string_view {
    auto at = msg.find(name);
    if (at == std::string_view::npos) return {};
    at += name.size();
    auto end = msg.find('"', at);
    return end == std::string_view::npos ? std::string_view{} : msg.substr(at, end - at);
  };
  epoll_event evs[256];
  char buf[65536];
  for (;;) {
    int n = epoll_wait(ep, evs, 256, -1);
    for (int k = 0; k < n; ++k) {
      int fd = evs[k].data.fd;
      if (fd == lfd) {
        for (;;) {
          int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
          if (c < 0) break;
          int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event e{};
          e.events = EPOLLIN | EPOLLOUT | EPOLLET;
          e.data.fd = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
          peers[c];
        }
        continue;
      }
      // This reference stays good while send_frame looks up other peers, since an unordered_map
      // does not move its elements when it grows.
      auto& p = peers[fd];
      if (evs[k].events & EPOLLOUT) flush_out(fd, p.out);
      bool closed = false;
      for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
          p.in.append(buf, static_cast<std::size_t>(r));
          continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
        break;
      }
      if (closed) {
        // Descriptor numbers are reused, so an id left in the table could later lead to somebody
        // else's connection.
        if (!p.id.empty()) by_id.erase(p.id);
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        peers.erase(fd);
        continue;
      }
      std::size_t pos = 0;
      if (!p.open) {
        auto end = p.in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        auto key = std::string_view(p.in).substr(p.in.find("Sec-WebSocket-Key: ") + 19);
        key = key.substr(0, key.find('\r'));
        // The WebSocket standard has the server append this fixed text to the client's key and
        // return the Base64 form of the SHA-1 hash. The 20-byte hash becomes 28 characters and a
        // terminator, which fits the 32-byte buffer.
        std::string src = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char sha[EVP_MAX_MD_SIZE];
        unsigned int sha_len = 0;
        EVP_Digest(src.data(), src.size(), sha, &sha_len, EVP_sha1(), nullptr);
        unsigned char b64[32];
        EVP_EncodeBlock(b64, sha, 20);
        p.out +=
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: ";
        p.out += reinterpret_cast<char*>(b64);
        p.out += "\r\n\r\n";
        flush_out(fd, p.out);
        p.open = true;
        pos = end + 4;
      }
      std::string_view msg;
      int opcode = 0;
      while (next_frame(p.in, pos, msg, opcode)) {
        if (opcode != 1) continue;
        auto type = field(msg, R"("type":")");
        if (type == "register") {
          p.id = std::string(field(msg, R"("deviceId":")"));
          by_id[p.id] = fd;
          send_frame(fd, R"({"type":"registered"})");
          continue;
        }
        auto target = by_id.find(std::string(field(msg, R"("targetId":")")));
        auto data_at = msg.find(R"("data":)");
        if (target == by_id.end() || data_at == std::string_view::npos) continue;
        std::string out = R"({"type":")";
        out += type;
        out += R"(","fromId":")";
        out += p.id;
        out += R"(","data":)";
        out += msg.substr(data_at + 7);  // the data member is last; its closing brace ends the object
        send_frame(target->second, out);
      }
      p.in.erase(0, pos);
    }
  }
}

// ---------------------------------------------------------------- processes

pid_t start_server(std::string const& path, std::uint16_t& port, int connections) {
  int pipefd[2];
  if (pipe(pipefd) < 0) die("pipe");
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    // Leaves the server 1000 connections of headroom, so its own limit does not decide the result.
    std::string max_conn = std::to_string(connections + 1000);
    // No per-address or rate limit: the generator's sockets share few addresses
    // and send as fast as the server answers. Idle sockets must outlive the run.
    execl(path.c_str(), path.c_str(), "--listen", "127.0.0.1:0", "--ephemeral", "--metrics-listen", "off",
          "--new-addresses-per-hour", "0", "--max-connections-per-address", "0", "--max-connections",
          max_conn.c_str(), "--rate", "1000000000", "--burst", "1000000000", "--idle-timeout", "3600",
          static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit leaves out the parent's exit handlers and the copied
    // stdio buffers, whose contents would otherwise be printed twice.
    _exit(127);
  }
  g_children.push_back(pid);
  // While the parent held this end open, read would never report end of file, and a server that
  // died at start would leave the loop below waiting.
  close(pipefd[1]);
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t r = read(pipefd[0], buf, sizeof buf);
    if (r <= 0) {
      std::fprintf(stderr, "benchmark: the server did not start\n");
      kill_children();
      std::exit(2);
    }
    out.append(buf, static_cast<std::size_t>(r));
    auto at = out.find("listening on 127.0.0.1:");
    // The line may arrive in several reads. Waiting for its newline makes sure that the port
    // number is complete: 4312 could otherwise be the start of 43127. The marker before the number
    // is 23 characters long.
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      port = static_cast<std::uint16_t>(std::atoi(out.c_str() + at + 23));
      break;
    }
  }
  close(pipefd[0]);
  return pid;
}

// The socket listens before the fork, so the kernel queues connections even if the child has not
// run yet, and no start message is needed. Binding to port 0 lets the kernel choose, and
// getsockname reads the choice back.
pid_t start_reference(std::uint16_t& port) {
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000001u);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(lfd, 4096) < 0)
    die("reference listen");
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) reference_relay(lfd);
  close(lfd);
  g_children.push_back(pid);
  return pid;
}

// Gives the process 100 checks 50 ms apart, about 5 s, to end by itself before SIGKILL. Either way
// waitpid collects it, so no zombie is left behind.
void stop_process(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct summary {
  double rate = 0, p50 = 0, p99 = 0, server_us = 0, server_share = 0, gen_us = 0, gen_share = 0;
};

// Repeats the run on the same connections and takes the median of each figure separately, so the
// rate and the latencies in a summary may come from different runs.
summary measure(generator& g, pid_t server, bench_options const& o, char const* label) {
  std::vector<generator::run_result> runs;
  for (int r = 0; r < o.runs; ++r) {
    runs.push_back(g.run(server, o.seconds));
    auto const& x = runs.back();
    std::printf(
        "  %-16s run %d: %8.0f msg/s  p50 %6.1f us  p99 %7.1f us  server %5.2f us/msg  "
        "generator %5.2f us/msg (%3.0f%% of a core)\n",
        label, r + 1, static_cast<double>(x.messages) / x.seconds, x.p50_us, x.p99_us,
        x.messages ? x.server_cpu * 1e6 / static_cast<double>(x.messages) : 0.0,
        x.messages ? x.generator_cpu * 1e6 / static_cast<double>(x.messages) : 0.0,
        100.0 * x.generator_cpu / x.seconds);
    std::fflush(stdout);
  }
  auto median = [&](auto get) {
    std::vector<double> v;
    for (auto const& x : runs) v.push_back(get(x));
    std::sort(v.begin(), v.end());
    // Needs at least one run, which main makes sure of. Three runs give the middle one, four the
    // third smallest.
    return v[v.size() / 2];
  };
  summary s;
  s.rate = median([](auto const& x) { return static_cast<double>(x.messages) / x.seconds; });
  s.p50 = median([](auto const& x) { return x.p50_us; });
  s.p99 = median([](auto const& x) { return x.p99_us; });
  s.server_us = median(
      [](auto const& x) { return x.messages ? x.server_cpu * 1e6 / static_cast<double>(x.messages) : 0.0; });
  s.server_share = median([](auto const& x) { return x.server_cpu / x.seconds; });
  s.gen_us = median([](auto const& x) {
    return x.messages ? x.generator_cpu * 1e6 / static_cast<double>(x.messages) : 0.0;
  });
  s.gen_share = median([](auto const& x) { return x.generator_cpu / x.seconds; });
  return s;
}

void print_summary(char const* label, summary const& s) {
  // Above 90% of a core the generator itself is probably the limit, so the message rate says
  // little about the server and the line is marked.
  std::printf(
      "  %-16s median: %8.0f msg/s  p50 %6.1f us  p99 %7.1f us  server CPU %5.2f us/msg (%3.0f%% of a "
      "core)  generator CPU %5.2f us/msg (%3.0f%% of a core)%s\n",
      label, s.rate, s.p50, s.p99, s.server_us, 100 * s.server_share, s.gen_us, 100 * s.gen_share,
      s.gen_share > 0.9 ? "  [generator saturated]" : "");
}

}  // namespace

int main(int argc, char** argv) {
  bench_options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // the value as an option.
    auto value = [&]() -> char const* {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--server")
      o.server = value();
    else if (a == "--connections")
      o.connections = std::atoi(value());
    else if (a == "--pairs")
      o.pairs = std::atoi(value());
    else if (a == "--window")
      o.window = std::atoi(value());
    else if (a == "--size")
      o.size = std::atoi(value());
    else if (a == "--seconds")
      o.seconds = std::atof(value());
    else if (a == "--runs")
      o.runs = std::atoi(value());
    else if (a == "--addresses")
      o.addresses = std::atoi(value());
    else if (a == "--max-seconds")
      o.max_seconds = std::atoi(value());
    else if (a == "--no-reference")
      o.reference = false;
    else {
      usage();
      return 2;
    }
  }
  // atoi turns text that is not a number into 0, which these checks reject for the options that
  // need a positive value. Up to 250 addresses keep the sum in start within the last byte of
  // 127.0.0.x, and 64 bytes leave at least 24 of filler.
  if (o.server.empty() || o.runs < 1 || o.pairs < 1 || o.window < 1 || o.addresses < 1 || o.addresses > 250 ||
      o.size < 64) {
    usage();
    return 2;
  }
  // An ignored signal stays ignored across fork and exec, so both child processes start with this
  // setting too.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGALRM, on_alarm);
  alarm(static_cast<unsigned>(o.max_seconds));

  // Stay inside the open-file limit of this process (the server has its own).
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Capping the limit first keeps an unlimited value from overflowing int. 200 descriptors are
  // held back for other uses, so a limit of 1024 leaves 824 connections.
  int fd_budget = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1000000)) - 200;
  if (o.connections <= 0) o.connections = fd_budget;
  if (o.connections > fd_budget) {
    std::fprintf(stderr, "benchmark: %d connections exceed the open-file limit; using %d\n", o.connections,
                 fd_budget);
    o.connections = fd_budget;
  }
  o.connections = std::max(o.connections, 2 * o.pairs);

  std::printf(
      "orvanta-signal benchmark: loopback, server with 1 I/O thread, generator with 1 thread, %ld cores\n",
      sysconf(_SC_NPROCESSORS_ONLN));

  std::uint16_t port = 0;
  pid_t server = start_server(o.server, port, o.connections);
  usleep(200000);
  // The idle baseline, taken after a short pause so that start-up work is not counted as
  // connection memory.
  long rss0 = rss_kib(server);
  {
    generator g(port, o);
    double took = g.connect_all(o.connections);
    usleep(1000000);
    // Read before any message is relayed, so buffers that grow under load stay out of the figure
    // per connection. A rise of 4000 KiB with 1000 clients prints 4.00 KiB.
    long rss1 = rss_kib(server);
    int n = g.ready();
    std::printf("connections: %d registered from %d source addresses (127.0.0.1-127.0.0.%d) in %.1f s\n", n,
                o.addresses, o.addresses, took);
    std::printf(
        "server memory: %.1f MiB idle, %.1f MiB with the connections: %.2f KiB per registered "
        "connection (goal <= 4 KiB)\n",
        static_cast<double>(rss0) / 1024, static_cast<double>(rss1) / 1024,
        n ? static_cast<double>(rss1 - rss0) / n : 0.0);
    std::fflush(stdout);

    g.make_pairs(o.pairs);
    std::printf(
        "relay: %d pairs, %d messages in flight per pair, %d-byte messages, %d runs of %.0f s, "
        "one-way latency\n",
        o.pairs, o.window, o.size, o.runs, o.seconds);
    auto ours = measure(g, server, o, "orvanta-signal");
    g.close_all();
    // The server is stopped before the reference starts, so the two do not compete for the
    // processor while one is measured.
    stop_process(server);

    if (o.reference) {
      std::uint16_t rport = 0;
      pid_t ref = start_reference(rport);
      generator rg(rport, o);
      // The reference is compared on relay cost and not on memory, so it gets just the connections
      // that the pairs use.
      rg.connect_all(2 * o.pairs);
      rg.make_pairs(o.pairs);
      auto base = measure(rg, ref, o, "reference relay");
      rg.close_all();
      stop_process(ref);
      std::printf("summary:\n");
      print_summary("orvanta-signal", ours);
      print_summary("reference relay", base);
      std::printf("  server CPU per relayed message: %.2f us (goal <= 14 us), %.2fx the reference relay\n",
                  ours.server_us, base.server_us > 0 ? ours.server_us / base.server_us : 0.0);
    } else {
      std::printf("summary:\n");
      print_summary("orvanta-signal", ours);
      std::printf("  server CPU per relayed message: %.2f us (goal <= 14 us)\n", ours.server_us);
    }
  }
  return 0;
}
