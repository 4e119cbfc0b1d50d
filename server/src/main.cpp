// orvanta-signal: the signaling relay between Orvanta installations.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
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
    // One single-threaded event loop per thread; a connection stays on one loop.
    std::vector<std::unique_ptr<net::io_context>> loops;
    std::vector<net::io_context*> loop_ptrs;
    for (unsigned i = 0; i < opts.threads; ++i) {
      loops.push_back(std::make_unique<net::io_context>(1));
      loop_ptrs.push_back(loops.back().get());
    }
    net::io_context& ioc = *loops[0];
    auto stop_all = [&loops] {
      for (auto& l : loops) l->stop();
    };
    std::unique_ptr<net::ssl::context> tls;
    if (!opts.tls_cert.empty()) tls = make_tls(opts);

    metrics m;
    std::unique_ptr<directory> dir;
    redis_directory* redis = nullptr;
    if (!opts.redis_host.empty()) {
      auto r = std::make_unique<redis_directory>(ioc, opts, m);
      redis = r.get();
      dir = std::move(r);
    } else {
      if (opts.db_path.empty())
        log::warn("no --db given: address ownership is kept in memory and lost on exit");
      dir = std::make_unique<sqlite_directory>(opts.db_path);
    }
    std::optional<turn_credentials> turn;
    if (!opts.turn_secret_file.empty())
      turn.emplace(turn_credentials::from_file(opts.turn_secret_file, opts.turn_urls, opts.turn_ttl));
    std::optional<static_site> site;
    if (!opts.web_root.empty()) {
      site.emplace(opts.web_root, opts.lim.max_web_root_bytes);
      log::info("serving " + std::to_string(site->file_count()) + " files (" + std::to_string(site->bytes()) +
                " bytes) from " + opts.web_root);
    }
    hub h(opts, m, *dir);
    if (turn) h.set_turn(&*turn);
    if (site) h.set_site(&*site);
    connection_limiter limiter(opts.lim, m);

    auto address = net::ip::make_address(opts.listen_host);
    auto lst = std::make_shared<listener>(loop_ptrs, tcp::endpoint(address, opts.listen_port), tls.get(), h,
                                          limiter);

    // Idle limits, stalled writes and unanswered closes are checked here.
    net::steady_timer sweeper(ioc);
    std::function<void()> sweep = [&] {
      h.sweep();
      sweeper.expires_after(std::chrono::milliseconds(500));
      sweeper.async_wait([&](boost::system::error_code ec) {
        if (!ec) sweep();
      });
    };
    sweep();

    bool started = false;
    auto start_serving = [&] {
      if (started) return;
      started = true;
      lst->run();
      auto line = "listening on " + endpoint_text(lst->local_endpoint()) + (tls ? " (TLS)" : "");
      log::info(line);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };

    net::steady_timer ready_guard(ioc);
    if (redis) {
      log::info("node " + opts.node_id + " connecting to redis " + opts.redis_host + ":" +
                std::to_string(opts.redis_port));
      redis->start([&] { start_serving(); });
      ready_guard.expires_after(std::chrono::seconds(10));
      ready_guard.async_wait([&](boost::system::error_code ec) {
        if (ec || started) return;
        log::warn("redis is not reachable yet; serving anyway (registrations fail until it is)");
        start_serving();
      });
    } else {
      start_serving();
    }

    // SIGTERM/SIGINT: stop accepting, close every socket with 1001, wait for the
    // closing handshakes (bounded), retire this node's presence, exit.
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    net::steady_timer drain(ioc);
    auto deadline = std::chrono::steady_clock::now();
    bool stopping = false;
    std::function<void()> poll_drain = [&] {
      if (h.session_count() == 0 || std::chrono::steady_clock::now() >= deadline) {
        dir->shutdown([&stop_all] { stop_all(); });
        drain.expires_after(std::chrono::seconds(2));
        drain.async_wait([&stop_all](boost::system::error_code ec) {
          if (!ec) stop_all();
        });
        return;
      }
      drain.expires_after(std::chrono::milliseconds(20));
      drain.async_wait([&](boost::system::error_code ec) {
        if (!ec) poll_drain();
      });
    };
    std::function<void(boost::system::error_code, int)> on_signal = [&](boost::system::error_code ec, int) {
      if (ec) return;
      if (stopping) {
        stop_all();
        return;
      }
      stopping = true;
      log::info("shutting down: closing " + std::to_string(h.session_count()) + " connections");
      ready_guard.cancel();
      lst->stop();
      h.shutdown();
      deadline =
          std::chrono::steady_clock::now() + std::min(opts.lim.handshake_timeout, std::chrono::seconds(5));
      poll_drain();
      signals.async_wait(on_signal);
    };
    signals.async_wait(on_signal);

    std::vector<std::thread> pool;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> keep;
    for (unsigned i = 1; i < opts.threads; ++i) {
      keep.push_back(net::make_work_guard(*loops[i]));
      pool.emplace_back([l = loops[i].get()] { l->run(); });
    }
    ioc.run();
    stop_all();
    for (auto& t : pool) t.join();
    log::info("stopped");
  } catch (std::exception const& e) {
    log::error(std::string("fatal: ") + e.what());
    return 1;
  }
  return 0;
}
