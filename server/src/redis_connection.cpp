/*
 * Keeps one Redis connection alive and matches replies to commands by their order. start() begins
 * a connect and a periodic tick; a successful connect starts the read and write loops, and any
 * error or overdue reply goes through fail(), which tears everything down and schedules the next
 * attempt. All of this state is touched on one strand, which is why the public calls post to it
 * and need no lock. The object must be owned by a shared_ptr, because pending handlers keep it
 * alive through shared_from_this().
 */
#include "redis_connection.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "log.hpp"

namespace orvanta {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// How often deadlines are checked, and how many checks make one probe period.
constexpr std::chrono::milliseconds tick_period{250};
// Four ticks of 250 ms make one probe per second.
constexpr unsigned ticks_per_probe = 4;
}  // namespace

redis_connection::redis_connection(net::io_context& ioc, std::string host, std::uint16_t port,
                                   std::string name, std::chrono::milliseconds timeout,
                                   std::size_t max_waiting_bytes)
    : strand_(net::make_strand(ioc)),
      resolver_(strand_),
      socket_(strand_),
      retry_timer_(strand_),
      tick_timer_(strand_),
      host_(std::move(host)),
      port_(port),
      name_(std::move(name)),
      timeout_(timeout),
      max_waiting_bytes_(max_waiting_bytes) {}

// Writes the members directly instead of posting to the strand, so it has to be called before
// start().
void redis_connection::subscribe_mode(
    std::vector<std::string> channels,
    std::function<void(std::string const&, std::string const&)> on_message) {
  subscriber_ = true;
  channels_ = std::move(channels);
  on_message_ = std::move(on_message);
}

void redis_connection::start() {
  net::post(strand_, [self = shared_from_this()] {
    self->do_connect();
    self->tick();
  });
}

// The state changes first, so handlers still pending find it stopped and end without reconnecting.
// Waiting commands get ok == false, but the state callback is not called.
void redis_connection::stop() {
  net::post(strand_, [self = shared_from_this()] {
    self->state_ = state::stopped;
    self->up_ = false;
    boost::system::error_code ec;
    self->retry_timer_.cancel();
    self->tick_timer_.cancel();
    self->resolver_.cancel();
    self->socket_.close(ec);
    auto waiting = std::move(self->waiting_);
    self->waiting_.clear();
    self->waiting_bytes_ = 0;
    for (auto& w : waiting) w.h(false, resp_value{});
  });
}

void redis_connection::do_connect() {
  if (state_ == state::stopped) return;
  state_ = state::connecting;
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self = shared_from_this()](boost::system::error_code ec, tcp::resolver::results_type r) {
        // While the name was being resolved, stop() may have run, or tick() may have given up
        // because a queued command was overdue.
        if (self->state_ != state::connecting) return;
        if (ec) return self->fail("resolve", ec);
        net::async_connect(self->socket_, r, [self](boost::system::error_code ec2, tcp::endpoint const&) {
          if (self->state_ != state::connecting) return;
          if (ec2) return self->fail("connect", ec2);
          self->on_connected();
        });
      });
}

void redis_connection::on_connected() {
  if (state_ == state::stopped) return;
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  state_ = state::up;
  backoff_ = std::chrono::milliseconds(100);
  if (logged_down_) log::info("redis " + name_ + " connection restored");
  logged_down_ = false;
  in_.clear();
  if (subscriber_) {
    std::vector<std::string> args{"SUBSCRIBE"};
    args.insert(args.end(), channels_.begin(), channels_.end());
    std::string cmd;
    append_command(cmd, args);
    // Goes in front of anything queued while connecting, so SUBSCRIBE is the first command on the
    // new connection.
    out_.insert(0, cmd);
    probe_since_ = clock::now();
    ready_reported_ = false;  // ready once the subscription is confirmed
  } else {
    // A connection is only up once Redis has answered on it: a paused server
    // still completes the TCP handshake.
    command({"PING"}, [self = shared_from_this()](bool ok, resp_value const&) {
      if (ok) self->mark_up();
    });
  }
  do_read();
  do_write();
}

void redis_connection::mark_up() {
  if (state_ != state::up || up_) return;
  up_ = true;
  if (on_state_) on_state_(true);
}

// Runs on the strand every tick_period from start() to stop(): drops a
// connection whose oldest request is overdue and probes an idle one.
void redis_connection::tick() {
  if (state_ == state::stopped) return;
  auto now = clock::now();
  // Commands are queued in time order, so the front one is the oldest. With a timeout of 2000 ms
  // an unanswered command is noticed at the first tick after that, normally within 2.25 s.
  auto oldest = !waiting_.empty() ? std::optional(waiting_.front().since) : probe_since_;
  if (oldest && now - *oldest > timeout_ && state_ != state::down) {
    fail("reply", net::error::timed_out);
  } else if (++ticks_ % ticks_per_probe == 0 && state_ == state::up) {
    send_probe();
  }
  tick_timer_.expires_after(tick_period);
  tick_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->tick();
  });
}

void redis_connection::send_probe() {
  if (subscriber_) {
    // Only one probe is outstanding at a time. Overwriting probe_since_ would push the deadline
    // back each second, and a silent server would never be found.
    if (probe_since_) return;
    append_command(out_, {"PING"});
    probe_since_ = clock::now();
    do_write();
  } else if (waiting_.empty()) {
    // Waiting commands already serve as a probe. The empty handler is enough, since it is the
    // entry in waiting_ that gives tick() a deadline.
    command({"PING"}, [](bool, resp_value const&) {});
  }
}

void redis_connection::command(std::vector<std::string> args, reply_handler h) {
  net::post(strand_, [self = shared_from_this(), args = std::move(args), h = std::move(h)]() mutable {
    if (self->state_ == state::down || self->state_ == state::stopped) {
      h(false, resp_value{});
      return;
    }
    // The encoded size is known only after appending, so an oversized command is cut off again.
    // With a limit of 100 and 90 bytes waiting, a 20-byte command is refused. Bytes count until
    // the reply arrives, not just until they are written.
    auto before = self->out_.size();
    append_command(self->out_, args);
    auto bytes = self->out_.size() - before;
    if (self->waiting_bytes_ + bytes > self->max_waiting_bytes_) {
      self->out_.resize(before);
      h(false, resp_value{});
      return;
    }
    self->waiting_bytes_ += bytes;
    // Must happen in the same strand step as the append to out_: do_read() hands each reply to the
    // front entry.
    self->waiting_.push_back({std::move(h), clock::now(), bytes});
    if (self->state_ == state::up) self->do_write();
  });
}

void redis_connection::do_write() {
  if (write_active_ || out_.empty() || state_ != state::up) return;
  write_active_ = true;
  // The buffer being sent must not change during the write, so new commands collect in out_ and go
  // out as the next batch. After a failure writing_ may still hold a cut-off batch; the swap moves
  // it to out_ and the clear drops it.
  writing_.swap(out_);
  out_.clear();
  net::async_write(socket_, net::buffer(writing_),
                   [self = shared_from_this(), gen = gen_](boost::system::error_code ec, std::size_t) {
                     if (gen != self->gen_) return;  // the connection was replaced meanwhile
                     self->write_active_ = false;
                     self->writing_.clear();
                     if (ec) return self->fail("write", ec);
                     self->do_write();
                   });
}

void redis_connection::do_read() {
  socket_.async_read_some(net::buffer(chunk_), [self = shared_from_this(), gen = gen_](
                                                   boost::system::error_code ec, std::size_t n) {
    if (gen != self->gen_) return;
    if (ec) return self->fail("read", ec);
    self->in_.append(self->chunk_.data(), n);
    std::size_t pos = 0;
    while (true) {
      resp_value v;
      auto r = parse_resp(self->in_, pos, v);
      if (r == resp_parse::need_more) break;
      if (r == resp_parse::bad) return self->fail("protocol");
      if (self->subscriber_) {
        self->handle_push(v);
      } else {
        // A reply nobody asked for means the order is lost, and later replies would reach the
        // wrong handlers, so the connection is dropped.
        if (self->waiting_.empty()) return self->fail("unexpected reply");
        auto w = std::move(self->waiting_.front());
        self->waiting_.pop_front();
        self->waiting_bytes_ -= w.bytes;
        w.h(!v.is_error(), v);
      }
      if (self->state_ != state::up) return;
    }
    // Removes the parsed replies in one go and leaves a partial one for the next chunk to
    // complete.
    self->in_.erase(0, pos);
    self->do_read();
  });
}

void redis_connection::handle_push(resp_value const& v) {
  if (v.k != resp_value::kind::array || v.items.empty()) return;
  auto const& kind = v.items[0].str;
  if (kind == "message" && v.items.size() == 3) {
    if (on_message_) on_message_(v.items[1].str, v.items[2].str);
  } else if (kind == "subscribe") {
    // One confirmation per channel; the last one answers the SUBSCRIBE.
    if (v.items.size() == 3 && v.items[2].integer == static_cast<long long>(channels_.size())) {
      probe_since_.reset();
      if (!ready_reported_) {
        ready_reported_ = true;
        mark_up();
      }
    }
  } else if (kind == "pong") {
    probe_since_.reset();
  }
}

void redis_connection::fail(char const* what, boost::system::error_code ec) {
  if (state_ == state::stopped) return;
  // Remembers whether up was ever reported, so the callback gets false only after a true. Clearing
  // it first also means failing handlers already see up() as false.
  bool was_up = up_.exchange(false);
  if (!logged_down_) {
    log::warn("redis " + name_ + " connection " + what + " failed" +
              (ec ? ": " + ec.message() : std::string()));
    logged_down_ = true;
  }
  state_ = state::down;
  // Read and write handlers of the old socket compare this number and return, so they cannot
  // disturb the next connection.
  ++gen_;
  write_active_ = false;
  boost::system::error_code ignored;
  socket_.close(ignored);
  socket_ = tcp::socket(strand_);
  out_.clear();
  in_.clear();
  probe_since_.reset();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  waiting_bytes_ = 0;
  for (auto& w : waiting) w.h(false, resp_value{});
  if (was_up && on_state_) on_state_(false);
  schedule_reconnect();
}

void redis_connection::schedule_reconnect() {
  retry_timer_.expires_after(backoff_);
  // Delays run 100, 200, 400, 800, 1600 and then 2000 ms, until on_connected() sets them back to
  // 100.
  backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(2000));
  retry_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) return;
    self->do_connect();
  });
}

}  // namespace orvanta
