// One Redis connection on Asio: pipelined commands with replies in order, or,
// in subscriber mode, a stream of pushed messages. Reconnects by itself and
// re-subscribes after every reconnect.
//
// A Redis that stops answering (paused, overloaded, a half-dead link) must not
// hold anything up: every command has a deadline, an idle connection is probed
// with PING, and a connection counts as up only while its last request was
// answered in time. Past a deadline the connection is dropped, every waiting
// command fails, and it reconnects. Waiting commands are bounded in bytes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resp.hpp"

namespace orvanta {

class redis_connection : public std::enable_shared_from_this<redis_connection> {
 public:
  using reply_handler = std::function<void(bool ok, resp_value const& reply)>;

  redis_connection(boost::asio::io_context& ioc, std::string host, std::uint16_t port, std::string name,
                   std::chrono::milliseconds timeout, std::size_t max_waiting_bytes);

  // Subscriber mode: subscribe to `channels` on every connect; pushed messages
  // go to `on_message(channel, payload)`.
  void subscribe_mode(std::vector<std::string> channels,
                      std::function<void(std::string const&, std::string const&)> on_message);
  // Called on the connection's strand whenever it becomes ready (true) or is lost (false).
  void on_state(std::function<void(bool up)> f) { on_state_ = std::move(f); }

  void start();
  void stop();

  // Thread-safe. Fails at once (ok == false) while the connection is down or
  // too much is waiting; queued while it is being established; fails when no
  // reply came within the timeout.
  void command(std::vector<std::string> args, reply_handler h);

  bool up() const { return up_.load(); }

 private:
  enum class state { connecting, up, down, stopped };

  void do_connect();
  void on_connected();
  void do_write();
  void do_read();
  void fail(char const* what, boost::system::error_code ec = {});
  void schedule_reconnect();
  void handle_push(resp_value const& v);
  void tick();
  void send_probe();
  void mark_up();

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer tick_timer_;
  std::string host_;
  std::uint16_t port_;
  std::string name_;
  std::chrono::milliseconds timeout_;
  std::size_t max_waiting_bytes_;

  state state_ = state::down;
  std::atomic<bool> up_{false};
  bool subscriber_ = false;
  bool ready_reported_ = false;
  std::vector<std::string> channels_;
  std::function<void(std::string const&, std::string const&)> on_message_;
  std::function<void(bool)> on_state_;

  using clock = std::chrono::steady_clock;
  struct waiting {
    reply_handler h;
    clock::time_point since;
    std::size_t bytes;
  };
  std::deque<waiting> waiting_;
  std::size_t waiting_bytes_ = 0;
  // Subscriber mode: when the unanswered SUBSCRIBE or PING went out.
  std::optional<clock::time_point> probe_since_;
  unsigned ticks_ = 0;
  std::string out_;
  std::string writing_;
  bool write_active_ = false;
  unsigned gen_ = 0;
  std::string in_;
  std::array<char, 16384> chunk_{};
  std::chrono::milliseconds backoff_{100};
  bool logged_down_ = false;
};

}  // namespace orvanta
