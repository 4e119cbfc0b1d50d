#include "ws_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

#include "log.hpp"
#include "turn_credentials.hpp"

namespace orvanta {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// Input of every plain socket of one loop passes through this buffer; a
// socket keeps only the bytes of a frame that is not complete yet. One read per
// turn bounds the time one socket holds the loop.
constexpr std::size_t read_chunk = 16 * 1024;
thread_local std::unique_ptr<char[]> t_read_buf;

char* read_buffer() {
  if (!t_read_buf) t_read_buf.reset(new char[read_chunk]);
  return t_read_buf.get();
}

constexpr std::size_t tls_read_chunk = 16 * 1024;

using frame_event = ws::frame_reader::event::kind;

// Largest `data` a relayed message of type `t` may carry.
std::size_t data_limit(msg_type t, limits const& lim) {
  switch (t) {
    case msg_type::ice_candidate:
      return lim.max_candidate_bytes;
    case msg_type::offer:
    case msg_type::answer:
      return lim.max_sdp_bytes;
    default:
      return 0;  // request, accept, deny, cancel: null only
  }
}

}  // namespace

template <class Stream>
ws_session<Stream>::ws_session(Stream&& stream, hub& h, connection_slot slot, network_key network,
                               std::string early)
    : stream_(std::move(stream)),
      loop_(static_cast<net::io_context&>(net::query(socket().get_executor(), net::execution::context))),
      hub_(h),
      slot_(std::move(slot)),
      rate_(h.opts().lim.frames),
      checks_(h.opts().lim.checks),
      pending_(std::move(early)),
      network_(network) {}

template <class Stream>
ws_session<Stream>::~ws_session() {
  hub_.leave(*this);
}

template <class Stream>
auto& ws_session<Stream>::socket() {
  if constexpr (plain)
    return stream_;
  else
    return beast::get_lowest_layer(stream_).socket();
}

template <class Stream>
void ws_session<Stream>::start() {
  boost::system::error_code ec;
  socket().non_blocking(true, ec);
  last_frame_ = coarse_now();
  joined_ = hub_.join(*this);
  if (!joined_) {
    start_close(ws::close_code::going_away);
    return;
  }
  refresh_deadline();
  if constexpr (!plain) tls_buf_.reset(new char[tls_read_chunk]);
  if (feed_pending()) arm_read();
}

// ---------------------------------------------------------------- reading

template <class Stream>
void ws_session<Stream>::arm_read() {
  if (reading_ || closed_ || paused_) return;
  reading_ = true;
  if constexpr (plain) {
    socket().async_wait(tcp::socket::wait_read,
                        [self = self()](boost::system::error_code ec) { self->on_readable(ec); });
  } else {
    stream_.async_read_some(
        net::buffer(tls_buf_.get(), tls_read_chunk),
        [self = self()](boost::system::error_code ec, std::size_t n) { self->on_tls_read(ec, n); });
  }
}

template <class Stream>
void ws_session<Stream>::on_readable(boost::system::error_code ec) {
  reading_ = false;
  if (closed_) return;
  if (ec) return abort();
  char* buf = read_buffer();
  std::size_t n = socket().read_some(net::buffer(buf, read_chunk), ec);
  if (ec == net::error::would_block || ec == net::error::try_again) return arm_read();
  if (ec) {
    if (ec != net::error::eof && ec != net::error::connection_reset)
      log::debug("websocket read failed: " + ec.message());
    return abort();
  }
  if (!feed(buf, n)) return;
  if (n < read_chunk) return arm_read();  // the socket is empty; new data raises a new event
  // More may be waiting: read it after the work already queued on this loop.
  reading_ = true;
  net::post(loop_, [self = self()] { self->on_readable({}); });
}

template <class Stream>
void ws_session<Stream>::on_tls_read(boost::system::error_code ec, std::size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec) return abort();
  if (!feed(tls_buf_.get(), n)) return;
  arm_read();
}

template <class Stream>
bool ws_session<Stream>::feed(char* data, std::size_t n) {
  if (closed_) return false;
  if (pending_.empty()) {
    std::size_t used = process(data, n);
    if (used < n && !closed_) pending_.assign(data + used, n - used);
  } else {
    pending_.append(data, n);
    std::size_t used = process(pending_.data(), pending_.size());
    if (closed_ || used == pending_.size())
      std::string().swap(pending_);
    else
      pending_.erase(0, used);
  }
  return !closed_ && !paused_;
}

template <class Stream>
std::size_t ws_session<Stream>::process(char* data, std::size_t n) {
  std::size_t pos = 0;
  while (pos < n && !closed_ && !paused_) {
    if (failed_) return n;  // the connection is being failed: input no longer matters
    auto ev = reader_.next(data + pos, n - pos, hub_.opts().lim.max_message_bytes);
    if (ev.k == frame_event::incomplete) break;
    if (ev.k == frame_event::fail) {
      if (ev.code == ws::close_code::too_big) hub_.stats().refuse(refusal::too_big);
      fail(ev.code);
      return n;
    }
    pos += ev.used;
    on_frame(ev);
  }
  return pos;
}

template <class Stream>
bool ws_session<Stream>::admit_frame(ws::frame_reader::event const& ev) {
  if (ev.k == frame_event::close) return true;  // the closing handshake is always answered
  if (close_sent_) return false;                // closing: only the peer's close frame matters now
  auto& m = hub_.stats();
  switch (rate_.take(hub_.opts().lim.frames)) {
    case rate_limiter::verdict::pass:
      return true;
    case rate_limiter::verdict::abuse:
      m.refuse(refusal::rate_limited);
      m.closed_abuse.fetch_add(1, std::memory_order_relaxed);
      log::info("closing a socket that keeps exceeding the frame rate");
      start_close(ws::close_code::policy, "rate limit exceeded");
      return false;
    case rate_limiter::verdict::refuse_and_warn:
      m.refuse(refusal::rate_limited);
      // One error per run of refused messages, and none for control frames.
      if (ev.k == frame_event::text) send_text(make_error(texts::rate_limited));
      return false;
    case rate_limiter::verdict::refuse:
      m.refuse(refusal::rate_limited);
      return false;
  }
  return false;
}

template <class Stream>
void ws_session<Stream>::on_frame(ws::frame_reader::event const& ev) {
  // A fragment counts against the budget; its message is judged by its last frame.
  if (!admit_frame(ev)) return;
  switch (ev.k) {
    case frame_event::ping:
      if (!close_sent_) {
        std::string pong(ev.payload);
        ws::frame_in_place(pong, ws::pong);
        send_frame(std::move(pong));
      }
      return;
    case frame_event::close:
      on_close_frame(ev.code);
      return;
    case frame_event::binary:
      // The protocol is JSON text only.
      hub_.stats().refuse(refusal::binary);
      start_close(ws::close_code::unsupported_data, "text messages only");
      return;
    case frame_event::text:
      last_frame_ = coarse_now();
      refresh_deadline();
      handle(ev.payload);
      return;
    case frame_event::fragment:
      last_frame_ = coarse_now();
      refresh_deadline();
      return;
    default:  // pong
      return;
  }
}

template <class Stream>
void ws_session<Stream>::on_close_frame(std::uint16_t code) {
  close_received_ = true;
  if (!close_sent_) {
    start_close(code);  // answered with the same code; the connection ends once it is written
  } else if (!writing_ && current_off_ == current_.size() && out_.empty()) {
    finish();
  }
}

template <class Stream>
void ws_session<Stream>::resume() {
  paused_ = false;
  if (closed_) return;
  if (feed_pending()) arm_read();
}

template <class Stream>
bool ws_session<Stream>::feed_pending() {
  if (pending_.empty()) return true;
  std::string held;
  held.swap(pending_);
  return feed(held.data(), held.size());
}

// ---------------------------------------------------------------- messages

template <class Stream>
void ws_session<Stream>::handle(std::string_view text) {
  auto& m = hub_.stats();
  m.received.fetch_add(1, std::memory_order_relaxed);

  client_message msg;
  if (parse_client_message(text, msg) != parse_status::ok) {
    m.refuse(refusal::malformed);
    send_text(make_error(texts::malformed));
    return;
  }

  switch (msg.type) {
    case msg_type::unknown:
      return;
    case msg_type::ping:
      send_text(std::string(pong_message()));
      return;
    case msg_type::register_:
      handle_register(msg);
      return;
    case msg_type::check_online:
      handle_check_online(msg);
      return;
    default:
      break;
  }

  // request, accept, deny, cancel, offer, answer, ice-candidate
  if (!registered_) {
    m.refuse(refusal::not_registered);
    send_text(make_error(texts::not_registered));
    return;
  }
  if (!msg.target_id.is_text()) {
    m.refuse(refusal::invalid_target);
    send_text(make_error(texts::missing_target));
    return;
  }
  auto const& target = msg.target_id.value;
  if (!is_device_id(target)) {
    m.refuse(refusal::invalid_target);
    send_text(make_error(texts::invalid_target, target));
    return;
  }
  if (msg.has_data && msg.data != "null" && msg.data.size() > data_limit(msg.type, hub_.opts().lim)) {
    m.refuse(refusal::data_too_large);
    send_text(make_error(texts::data_too_large, target));
    return;
  }
  std::string from(id_.data(), id_.size());
  switch (hub_.relay(*this, from, target, make_relayed(msg.type, from, msg.data, msg.has_data))) {
    case hub::relay_outcome::offline:
      send_text(make_error(texts::offline, target));
      break;
    case hub::relay_outcome::busy:
      send_text(make_error(texts::target_busy, target));
      break;
    case hub::relay_outcome::delivered:
    case hub::relay_outcome::pending:
      break;
  }
}

template <class Stream>
void ws_session<Stream>::handle_check_online(client_message const& msg) {
  if (!msg.target_id.is_text()) {
    hub_.stats().refuse(refusal::invalid_target);
    send_text(make_error(texts::missing_target));
    return;
  }
  auto const& target = msg.target_id.value;
  if (!registered_ && is_device_id(target)) {
    // Presence is no one's business before they register. The front end asks
    // as its socket opens, just before it registers: the latest such check is
    // answered once the registration succeeded.
    hub_.stats().refuse(refusal::not_registered);
    held_check_ = target;
    return;
  }
  answer_check(target);
}

template <class Stream>
void ws_session<Stream>::answer_check(std::string const& target) {
  auto& m = hub_.stats();
  switch (checks_.take(hub_.opts().lim.checks)) {
    case rate_limiter::verdict::pass:
      break;
    case rate_limiter::verdict::refuse_and_warn:
      m.refuse(refusal::rate_limited);
      send_text(make_error(texts::too_many_checks));
      return;
    case rate_limiter::verdict::refuse:
      m.refuse(refusal::rate_limited);
      return;
    case rate_limiter::verdict::abuse:
      m.refuse(refusal::rate_limited);
      m.closed_abuse.fetch_add(1, std::memory_order_relaxed);
      log::info("closing a socket that keeps exceeding the online-check rate");
      start_close(ws::close_code::policy, "online checks exceeded");
      return;
  }
  if (!is_device_id(target)) {
    send_text(make_online_status(target, false));
    return;
  }
  if (auto online = hub_.check_online(*this, target)) send_text(make_online_status(target, *online));
}

template <class Stream>
void ws_session<Stream>::handle_register(client_message& msg) {
  auto& id = msg.device_id;
  auto& secret = msg.secret;
  if (!id.is_text() || !is_device_id(id.value) || !secret.is_text() || !is_device_secret(secret.value)) {
    hub_.stats().count(registration::invalid);
    send_text(make_error(texts::invalid_registration));
    return;
  }
  if (!uses_address(id.value) && used_ids_.size() / id_.size() >= hub_.opts().lim.addresses_per_socket) {
    hub_.stats().count(registration::over_budget);
    send_text(make_error(texts::too_many_addresses));
    return;
  }
  // Input waits until the outcome is known, so later messages see it.
  paused_ = true;
  hub_.register_device(shared_from_this(), network_, id.value, secret.value,
                       [self = self(), device = id.value](hub::reg_outcome outcome) {
                         net::post(self->loop_,
                                   [self, device, outcome] { self->on_registered(device, outcome); });
                       });
}

template <class Stream>
bool ws_session<Stream>::uses_address(std::string_view id) const {
  for (std::size_t i = 0; i + id_.size() <= used_ids_.size(); i += id_.size())
    if (std::string_view(used_ids_).substr(i, id_.size()) == id) return true;
  return false;
}

template <class Stream>
void ws_session<Stream>::on_registered(std::string const& id, hub::reg_outcome outcome) {
  switch (outcome) {
    case hub::reg_outcome::ok:
      registered_ = true;
      std::copy(id.begin(), id.end(), id_.begin());
      if (!uses_address(id)) used_ids_ += id;
      log::debug("device registered");
      send_text(make_registered(id));
      send_turn_credentials();
      if (!held_check_.empty()) {
        std::string target;
        target.swap(held_check_);
        answer_check(target);
      }
      break;
    case hub::reg_outcome::collision:
      // A failed attempt leaves an earlier registration of this socket as it was.
      send_text(std::string(id_collision_message()));
      break;
    case hub::reg_outcome::over_budget:
      send_text(make_error(texts::over_budget));
      break;
    case hub::reg_outcome::unavailable:
      send_text(make_error(texts::unavailable));
      break;
  }
  resume();
}

template <class Stream>
void ws_session<Stream>::deliver(std::string payload) {
  // Sessions of the same loop hand frames over directly; others post to this loop.
  if (loop_.get_executor().running_in_this_thread()) {
    send_text(std::move(payload));
    return;
  }
  auto size = payload.size();
  incoming_.fetch_add(size, std::memory_order_relaxed);
  net::post(loop_, [self = self(), p = std::move(payload), size]() mutable {
    self->incoming_.fetch_sub(size, std::memory_order_relaxed);
    self->send_text(std::move(p));
  });
}

template <class Stream>
void ws_session<Stream>::send_text(std::string payload) {
  if (closed_ || close_sent_) return;
  ws::frame_in_place(payload, ws::text);
  send_frame(std::move(payload));
}

template <class Stream>
void ws_session<Stream>::send_turn_credentials() {
  auto const* turn = hub_.turn();
  if (!turn || !registered_) return;
  send_text(turn->message(std::string_view(id_.data(), id_.size()), unix_now()));
  // Fresh credentials at half the lifetime, so a client always holds a pair
  // that stays valid for a while after it reads them.
  turn_refresh_at_ = coarse_now() + static_cast<std::uint32_t>(turn->ttl().count() / 2);
  refresh_deadline();
}

// ---------------------------------------------------------------- writing

template <class Stream>
void ws_session<Stream>::send_frame(std::string frame) {
  if (closed_ || close_sent_) return;
  auto const& lim = hub_.opts().lim;
  std::size_t queued = out_.bytes() + (current_.size() - current_off_);
  bool stalled = writing_ && coarse_now() - write_started_ >= lim.write_stall_timeout.count();
  if (queued + frame.size() > lim.max_queue_bytes || stalled) {
    // The reader does not keep up: drop it rather than buffer without bound.
    hub_.stats().refuse(refusal::queue_overflow);
    log::debug("closing a socket that does not read its messages");
    abort();
    return;
  }
  if (!writing_ && current_off_ == current_.size() && out_.empty()) {
    current_ = std::move(frame);
    current_off_ = 0;
  } else {
    out_.push(std::move(frame));
  }
  if (!writing_) write_pending();
  note_backlog();
}

template <class Stream>
void ws_session<Stream>::note_backlog() {
  backlog_.store(out_.bytes() + (current_.size() - current_off_), std::memory_order_relaxed);
}

template <class Stream>
void ws_session<Stream>::write_pending() {
  for (;;) {
    if (closed_) return;
    if (current_off_ == current_.size()) {
      std::string().swap(current_);
      current_off_ = 0;
      if (out_.empty()) {
        writing_ = false;
        note_backlog();
        refresh_deadline();
        // Our close frame is out: end the connection once the peer answered it
        // (or at once when the connection is being failed).
        if (close_sent_ && (close_received_ || failed_)) finish();
        return;
      }
      current_ = out_.take_front();
    }
    if constexpr (plain) {
      boost::system::error_code ec;
      std::size_t n = socket().write_some(
          net::buffer(current_.data() + current_off_, current_.size() - current_off_), ec);
      if (ec == net::error::would_block || ec == net::error::try_again) {
        writing_ = true;
        write_started_ = coarse_now();
        note_backlog();
        refresh_deadline();
        socket().async_wait(tcp::socket::wait_write, [self = self()](boost::system::error_code e) {
          self->writing_ = false;
          if (e || self->closed_) return;
          self->write_pending();
        });
        return;
      }
      if (ec) return abort();
      current_off_ += n;
    } else {
      writing_ = true;
      write_started_ = coarse_now();
      note_backlog();
      refresh_deadline();
      net::async_write(
          stream_, net::buffer(current_.data() + current_off_, current_.size() - current_off_),
          [self = self()](boost::system::error_code ec, std::size_t n) { self->on_written(ec, n); });
      return;
    }
  }
}

template <class Stream>
void ws_session<Stream>::on_written(boost::system::error_code ec, std::size_t n) {
  writing_ = false;
  if (closed_) return;
  if (ec) return abort();
  current_off_ += n;
  write_pending();
}

// ---------------------------------------------------------------- closing

template <class Stream>
void ws_session<Stream>::start_close(std::uint16_t code, std::string_view reason) {
  if (close_sent_ || closed_) return;
  close_sent_ = true;
  close_started_ = coarse_now();
  hub_.unregister(*this);
  out_.clear();
  std::string frame;
  frame.push_back(static_cast<char>(code >> 8));
  frame.push_back(static_cast<char>(code & 0xFF));
  frame.append(reason.substr(0, 123));
  ws::frame_in_place(frame, ws::close);
  if (!writing_ && current_off_ == current_.size()) {
    current_ = std::move(frame);
    current_off_ = 0;
  } else {
    out_.push(std::move(frame));
  }
  refresh_deadline();
  if (!writing_) write_pending();
}

template <class Stream>
void ws_session<Stream>::fail(std::uint16_t code) {
  failed_ = true;
  reader_.reset();
  if (close_sent_) {
    if (!writing_ && current_off_ == current_.size() && out_.empty()) finish();
    return;
  }
  start_close(code);
}

template <class Stream>
void ws_session<Stream>::finish() {
  if (closed_) return;
  closed_ = true;
  hub_.leave(*this);
  boost::system::error_code ec;
  if constexpr (plain) {
    socket().shutdown(tcp::socket::shutdown_send, ec);
    socket().close(ec);
  } else {
    beast::get_lowest_layer(stream_).expires_after(hub_.opts().lim.handshake_timeout);
    stream_.async_shutdown([self = self()](boost::system::error_code) {
      boost::system::error_code e;
      self->socket().close(e);
    });
  }
}

template <class Stream>
void ws_session<Stream>::abort() {
  if (closed_) return;
  closed_ = true;
  hub_.leave(*this);
  out_.clear();
  note_backlog();
  boost::system::error_code ec;
  socket().close(ec);
}

template <class Stream>
void ws_session<Stream>::refresh_deadline() {
  auto const& lim = hub_.opts().lim;
  std::uint32_t d = last_frame_ + static_cast<std::uint32_t>(lim.idle_timeout.count());
  if (writing_) d = std::min(d, write_started_ + static_cast<std::uint32_t>(lim.write_stall_timeout.count()));
  if (close_sent_)
    d = std::min(d, close_started_ + static_cast<std::uint32_t>(lim.handshake_timeout.count()));
  else if (registered_ && hub_.turn())
    d = std::min(d, turn_refresh_at_);
  deadline.store(d, std::memory_order_relaxed);
}

template <class Stream>
void ws_session<Stream>::expire() {
  net::post(loop_, [self = self()] {
    if (self->closed_) return;
    auto const& lim = self->hub_.opts().lim;
    auto now = coarse_now();
    if (self->close_sent_) {
      if (now - self->close_started_ >= lim.handshake_timeout.count()) self->abort();
    } else if (self->writing_ && now - self->write_started_ >= lim.write_stall_timeout.count()) {
      self->hub_.stats().refuse(refusal::queue_overflow);
      log::debug("closing a socket whose writes stalled");
      self->abort();
    } else if (now - self->last_frame_ >= lim.idle_timeout.count()) {
      log::debug("closing an idle socket");
      self->abort();
    } else if (self->registered_ && self->hub_.turn() && now >= self->turn_refresh_at_) {
      self->send_turn_credentials();
    }
    if (!self->closed_) self->refresh_deadline();
  });
}

template <class Stream>
void ws_session<Stream>::close_replaced() {
  net::post(loop_, [self = self()] {
    self->registered_ = false;
    self->start_close(ws::close_code::replaced, "address registered from another connection");
  });
}

template <class Stream>
void ws_session<Stream>::close_going_away() {
  net::post(loop_, [self = self()] { self->start_close(ws::close_code::going_away); });
}

template class ws_session<plain_stream>;
template class ws_session<tls_stream>;

}  // namespace orvanta
