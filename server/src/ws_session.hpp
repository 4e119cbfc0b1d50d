// One client's WebSocket after the HTTP upgrade.
//
// Each session belongs to one single-threaded event loop, which serialises
// everything it does; other sessions reach it only through deliver(), which
// runs inline on the same loop or is posted to it. One write is in flight at a
// time, over a bounded queue. A plain socket keeps no read buffer while it
// waits: it waits for readability and then reads one chunk into the loop's
// shared buffer, keeping only the bytes of an unfinished frame; a socket with
// more to read goes behind the loop's other work before it reads again. Every
// frame takes a token of the socket's rate budget. Deadlines (idle time,
// stalled writes, unanswered close) are checked by the hub's periodic sweep.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <memory>
#include <string>

#include "connection_limiter.hpp"
#include "frame_queue.hpp"
#include "hub.hpp"
#include "message.hpp"
#include "rate_limiter.hpp"
#include "session_base.hpp"
#include "ws_codec.hpp"

namespace orvanta {

using plain_stream = boost::asio::ip::tcp::socket;
using tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <class Stream>
class ws_session final : public session_base {
 public:
  // `early` holds bytes the client sent right after its upgrade request.
  ws_session(Stream&& stream, hub& h, connection_slot slot, network_key network, std::string early);
  ~ws_session() override;

  void start();

  void deliver(std::string payload) override;
  void close_replaced() override;
  void close_going_away() override;
  void expire() override;

 private:
  static constexpr bool plain = std::is_same_v<Stream, plain_stream>;

  std::shared_ptr<ws_session> self() { return std::static_pointer_cast<ws_session>(shared_from_this()); }
  auto& socket();

  // reading
  void arm_read();
  void on_readable(boost::system::error_code ec);
  void on_tls_read(boost::system::error_code ec, std::size_t n);
  bool feed(char* data, std::size_t n);
  // Feeds the input that arrived before reading began or while it was paused;
  // false once the session has closed.
  bool feed_pending();
  std::size_t process(char* data, std::size_t n);
  void on_frame(ws::frame_reader::event const& ev);
  // False when the frame is dropped (or the socket closed) for exceeding the budget.
  bool admit_frame(ws::frame_reader::event const& ev);
  void on_close_frame(std::uint16_t code);
  void resume();

  // messages
  void handle(std::string_view text);
  void handle_register(client_message& msg);
  void handle_check_online(client_message const& msg);
  void answer_check(std::string const& target);
  void on_registered(std::string const& id, hub::reg_outcome outcome);
  bool uses_address(std::string_view id) const;
  void send_text(std::string payload);
  void send_turn_credentials();

  // writing
  void send_frame(std::string frame);
  void write_pending();
  // Publishes the bytes still to be written, for senders' inbound checks.
  void note_backlog();
  void on_written(boost::system::error_code ec, std::size_t n);

  // closing
  void start_close(std::uint16_t code, std::string_view reason = {});
  // Fails the connection (protocol violation): close frame, then the socket, input ignored.
  void fail(std::uint16_t code);
  void finish();
  void abort();
  void refresh_deadline();

  Stream stream_;
  boost::asio::io_context& loop_;
  hub& hub_;
  connection_slot slot_;
  rate_limiter rate_;
  rate_limiter checks_;
  frame_queue out_;
  std::string current_;  // the frame being written
  std::size_t current_off_ = 0;
  std::string pending_;     // unprocessed input: an unfinished frame, or input held during registration
  std::string held_check_;  // a check-online that arrived before the socket registered
  ws::frame_reader reader_;
  std::unique_ptr<char[]> tls_buf_;
  std::uint32_t last_frame_ = 0;
  std::uint32_t write_started_ = 0;
  std::uint32_t close_started_ = 0;
  std::uint32_t turn_refresh_at_ = 0;  // while registered with TURN configured: next credentials due
  std::array<char, 9> id_{};
  network_key network_{};
  std::string used_ids_;  // every address this socket registered, nine characters each
  bool registered_ = false;
  bool paused_ = false;  // a registration is in flight: input waits
  bool reading_ = false;
  bool writing_ = false;
  bool close_sent_ = false;
  bool close_received_ = false;
  bool closed_ = false;
  bool failed_ = false;
  bool joined_ = false;
};

extern template class ws_session<plain_stream>;
extern template class ws_session<tls_stream>;

}  // namespace orvanta
