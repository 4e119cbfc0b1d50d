// orvanta-signal: the signaling relay between Orvanta installations.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "connection_limiter.hpp"
#include "hub.hpp"
#include "listener.hpp"
#include "log.hpp"
#include "metrics.hpp"
#include "options.hpp"
#include "redis_directory.hpp"
#include "sqlite_directory.hpp"
#include "static_site.hpp"
#include "turn_credentials.hpp"

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace orvanta;

namespace {

std::string endpoint_text(tcp::endpoint const& ep) {
  auto addr = ep.address();
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

// Prints a line on standard output as well as the log: tests and scripts read
// the chosen ports from there.
void announce(std::string const& line) {
  log::info(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::unique_ptr<net::ssl::context> make_tls(options const& o) {
  auto ctx = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
  ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                   net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 |
                   net::ssl::context::single_dh_use);
  ctx->use_certificate_chain_file(o.tls_cert);
  ctx->use_private_key_file(o.tls_key, net::ssl::context::pem);
  // Idle TLS connections give their record buffers back.
  SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  return ctx;
}

// One single-threaded event loop per thread; a connection stays on one loop.
// Loop 0 runs on the main thread and also carries the timers below.
class event_loops {
 public:
  explicit event_loops(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      owned_.push_back(std::make_unique<net::io_context>(1));
      all_.push_back(owned_.back().get());
    }
  }
  net::io_context& first() { return *all_[0]; }
  std::vector<net::io_context*> const& all() const { return all_; }

  // Runs every loop until stop(); returns once all threads have ended.
  void run() {
    std::vector<std::thread> threads;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> keep;
    for (std::size_t i = 1; i < all_.size(); ++i) {
      keep.push_back(net::make_work_guard(*all_[i]));
      threads.emplace_back([l = all_[i]] { l->run(); });
    }
    first().run();
    stop();
    for (auto& t : threads) t.join();
  }
  void stop() {
    for (auto* l : all_) l->stop();
  }

 private:
  std::vector<std::unique_ptr<net::io_context>> owned_;
  std::vector<net::io_context*> all_;
};

// The parts of one node and their life cycle: start, periodic sweep, and a
// graceful stop on SIGTERM/SIGINT.
class server {
 public:
  explicit server(options const& opts)
      : opts_(opts),
        loops_(opts.threads),
        dir_(make_directory()),
        hub_(opts_, metrics_, *dir_),
        limiter_(opts_.lim, metrics_),
        sweeper_(loops_.first()),
        redis_wait_(loops_.first()),
        drain_(loops_.first()),
        signals_(loops_.first(), SIGINT, SIGTERM) {
    if (!opts_.tls_cert.empty()) tls_ = make_tls(opts_);
    if (!opts_.turn_secret_file.empty()) {
      turn_.emplace(turn_credentials::from_file(opts_.turn_secret_file, opts_.turn_urls, opts_.turn_ttl));
      hub_.set_turn(&*turn_);
    }
    if (!opts_.web_root.empty()) {
      site_.emplace(opts_.web_root, opts_.lim.max_web_root_bytes);
      log::info("serving " + std::to_string(site_->file_count()) + " files (" +
                std::to_string(site_->bytes()) + " bytes) from " + opts_.web_root);
      hub_.set_site(&*site_);
    }
    public_ = std::make_shared<listener>(loops_.all(), endpoint(opts_.listen_host, opts_.listen_port),
                                         tls_.get(), hub_, limiter_, endpoint_role::public_);
    if (!opts_.metrics_host.empty())
      private_ = std::make_shared<listener>(std::vector<net::io_context*>{&loops_.first()},
                                            endpoint(opts_.metrics_host, opts_.metrics_port), nullptr, hub_,
                                            limiter_, endpoint_role::metrics);
  }

  void run() {
    sweep();
    if (redis_)
      wait_for_redis();
    else
      start_serving();
    signals_.async_wait([this](boost::system::error_code ec, int) { on_signal(ec); });
    loops_.run();
    log::info("stopped");
  }

 private:
  static tcp::endpoint endpoint(std::string const& host, std::uint16_t port) {
    return tcp::endpoint(net::ip::make_address(host), port);
  }

  std::unique_ptr<directory> make_directory() {
    if (!opts_.redis_host.empty()) {
      auto r = std::make_unique<redis_directory>(loops_.first(), opts_, metrics_);
      redis_ = r.get();
      return r;
    }
    if (opts_.ephemeral) log::warn("--ephemeral: address ownership is kept in memory and lost on exit");
    return std::make_unique<sqlite_directory>(opts_.db_path, opts_.lim.binding_ttl);
  }

  // Idle limits, stalled writes and unanswered closes are checked here.
  void sweep() {
    hub_.sweep();
    sweeper_.expires_after(std::chrono::milliseconds(500));
    sweeper_.async_wait([this](boost::system::error_code ec) {
      if (!ec) sweep();
    });
  }

  // Serves once Redis is up, or after a grace period in any case (registrations
  // fail with an error until Redis answers).
  void wait_for_redis() {
    log::info("node " + opts_.node_id + " connecting to redis " + opts_.redis_host + ":" +
              std::to_string(opts_.redis_port));
    redis_->start([this] { start_serving(); });
    redis_wait_.expires_after(std::chrono::seconds(10));
    redis_wait_.async_wait([this](boost::system::error_code ec) {
      if (ec || started_) return;
      log::warn("redis is not reachable yet; serving anyway (registrations fail until it is)");
      start_serving();
    });
  }

  void start_serving() {
    if (started_ || stopping_) return;
    started_ = true;
    public_->run();
    announce("listening on " + endpoint_text(public_->local_endpoint()) + (tls_ ? " (TLS)" : ""));
    if (private_) {
      private_->run();
      announce("metrics on " + endpoint_text(private_->local_endpoint()));
    }
  }

  // First signal: stop accepting, close every socket with 1001, wait for the
  // closing handshakes (bounded), retire this node's presence, exit. A second
  // signal exits at once.
  void on_signal(boost::system::error_code ec) {
    if (ec) return;
    if (stopping_) return loops_.stop();
    stopping_ = true;
    log::info("shutting down: closing " + std::to_string(hub_.session_count()) + " connections");
    redis_wait_.cancel();
    public_->stop();
    if (private_) private_->stop();
    hub_.shutdown();
    drain_deadline_ =
        std::chrono::steady_clock::now() + std::min(opts_.lim.handshake_timeout, std::chrono::seconds(5));
    drain();
    signals_.async_wait([this](boost::system::error_code e, int) { on_signal(e); });
  }

  void drain() {
    if (hub_.session_count() == 0 || std::chrono::steady_clock::now() >= drain_deadline_) {
      dir_->shutdown([this] { loops_.stop(); });
      // The directory gets two seconds to retire this node's presence.
      drain_.expires_after(std::chrono::seconds(2));
      drain_.async_wait([this](boost::system::error_code ec) {
        if (!ec) loops_.stop();
      });
      return;
    }
    drain_.expires_after(std::chrono::milliseconds(20));
    drain_.async_wait([this](boost::system::error_code ec) {
      if (!ec) drain();
    });
  }

  options const& opts_;
  event_loops loops_;
  metrics metrics_;
  redis_directory* redis_ = nullptr;
  std::unique_ptr<directory> dir_;
  hub hub_;
  connection_limiter limiter_;
  std::unique_ptr<net::ssl::context> tls_;
  std::optional<turn_credentials> turn_;
  std::optional<static_site> site_;
  std::shared_ptr<listener> public_;
  std::shared_ptr<listener> private_;
  net::steady_timer sweeper_;
  net::steady_timer redis_wait_;
  net::steady_timer drain_;
  net::signal_set signals_;
  std::chrono::steady_clock::time_point drain_deadline_;
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_command_line(args);
  if (parsed.help) {
    std::cout << usage_text();
    return 0;
  }
  if (!parsed.opts) {
    std::cerr << "orvanta-signal: " << parsed.error << "\n\n" << usage_text();
    return 2;
  }
  options const opts = *parsed.opts;
  log::set_verbose(opts.verbose);
  try {
    server(opts).run();
  } catch (std::exception const& e) {
    log::error(std::string("fatal: ") + e.what());
    return 1;
  }
  return 0;
}
