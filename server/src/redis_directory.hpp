// Several nodes: ownership and presence in Redis, delivery to other nodes by
// publishing on the target node's channel.
//
// Keys (with the configured prefix):
//   bind:<device>  hex digest of the owning secret, expiring once unused for
//                  the binding lifetime (every claim, release and presence
//                  refresh renews it)
//   dev:<device>   presence token "<node> <incarnation> <seq>" of the socket
//                  holding the address, with a long expiry refreshed by its node
//   node:<node>    the node's current incarnation, expiring unless the node
//                  refreshes it; presence whose incarnation is not the live one
//                  counts as offline, so a dead node's devices go offline with it
// Channel to:<node> carries messages for devices on <node>:
//   M \t origin \t from \t target \t frame   a frame to deliver
//   U \t from \t target                      the target was gone on arrival
//   K \t device \t token                     close the socket holding token
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>

#include "directory.hpp"
#include "metrics.hpp"
#include "options.hpp"
#include "redis_connection.hpp"

namespace orvanta {

class redis_directory final : public directory {
 public:
  redis_directory(boost::asio::io_context& ioc, options const& opts, metrics& m);

  // Connects; `ready` runs once both connections are up (subscribed).
  void start(std::function<void()> ready);

  void claim(std::string device_id, std::string digest, std::string token, bool may_create,
             std::function<void(claim_result)> done) override;
  void release(std::string device_id, std::string token) override;
  std::string const& token_prefix() const override { return prefix_; }
  bool distributed() const override { return true; }
  void check_remote(std::string const& device_id, std::function<void(bool)> done) override;
  void route_remote(std::string const& target_id, std::string const& from_id, std::string frame,
                    std::function<void(route_result)> done) override;
  void report_undeliverable(std::string const& origin_node, std::string const& from_id,
                            std::string const& target_id) override;
  void kick_remote(std::string const& device_id, std::string const& previous_holder) override;
  void set_inbound(inbound* in) override { inbound_ = in; }
  bool healthy() const override { return cmd_->up() && sub_->up(); }
  void shutdown(std::function<void()> done) override;

 private:
  struct script {
    std::string body;
    std::string sha1;
  };
  static script make_script(std::string body);
  void eval(script const& s, std::vector<std::string> keys, std::vector<std::string> args,
            redis_connection::reply_handler h);
  void heartbeat();
  void refresh_presence();
  void on_message(std::string const& payload);
  void update_up();

  boost::asio::io_context& ioc_;
  options const& opts_;
  metrics& m_;
  std::string incarnation_;
  std::string prefix_;       // presence token prefix "<node> <incarnation> "
  std::string key_prefix_;   // opts.redis_prefix
  std::string binding_ttl_;  // seconds, as sent to Redis
  std::shared_ptr<redis_connection> cmd_;
  std::shared_ptr<redis_connection> sub_;
  inbound* inbound_ = nullptr;
  boost::asio::steady_timer heartbeat_timer_;
  boost::asio::steady_timer refresh_timer_;
  std::function<void()> ready_;
  std::atomic<bool> cmd_up_{false}, sub_up_{false};
  std::atomic<bool> stopping_{false};

  script claim_, release_, refresh_, check_, route_;
};

}  // namespace orvanta
