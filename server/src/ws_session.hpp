// One client's WebSocket after the HTTP upgrade.
//
// Each session belongs to one single-threaded event loop, which serialises
// everything it does; other sessions reach it only through deliver(), which
// runs inline on the same loop or is posted to it. One write is in flight at a
// time, over a bounded queue. A plain socket keeps no read buffer while it
// waits: it waits for readability and then reads into the loop's shared
// buffer, keeping only the bytes of an unfinished frame. Deadlines (idle time,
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
  ws_session(Stream&& stream, hub& h, connection_slot slot, std::string early);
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
  std::size_t process(char* data, std::size_t n);
  void on_frame(ws::frame_header const& h, char* payload);
  void on_close_frame(char const* payload, std::size_t n);
  void resume();

  // messages
  void handle(std::string_view text);
  void handle_register(client_message& msg);
  void on_registered(std::string const& id, hub::reg_outcome outcome);
  void send_text(std::string payload);
  void send_turn_credentials();

  // writing
  void send_frame(std::string frame, bool control = false);
  void write_pending();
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
  frame_queue out_;
  std::string current_;  // the frame being written
  std::size_t current_off_ = 0;
  std::string pending_;  // unprocessed input: an unfinished frame, or input held during registration
  std::string message_;  // fragments of an unfinished message
  ws::utf8_validator utf8_;
  std::unique_ptr<char[]> tls_buf_;
  std::uint32_t last_frame_ = 0;
  std::uint32_t write_started_ = 0;
  std::uint32_t close_started_ = 0;
  std::uint32_t turn_refresh_at_ = 0;  // while registered with TURN configured: next credentials due
  std::array<char, 9> id_{};
  bool registered_ = false;
  bool paused_ = false;  // a registration is in flight: input waits
  bool reading_ = false;
  bool writing_ = false;
  bool in_message_ = false;  // a fragmented text message is being assembled
  bool close_sent_ = false;
  bool close_received_ = false;
  bool closed_ = false;
  bool failed_ = false;
  bool joined_ = false;
};

extern template class ws_session<plain_stream>;
extern template class ws_session<tls_stream>;

}  // namespace orvanta
