// Where address ownership (and, with several nodes, presence) is kept.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

struct claim_result {
  // no_new: the address has no binding and the claim was not allowed to create one.
  enum class status { ok, collision, no_new, unavailable };
  status st = status::unavailable;
  bool created = false;  // ok: the binding was made (or renewed after expiry) by this claim
  // Presence token of the socket that held the address before (several nodes only).
  std::string previous_holder;
};

// Calls from another node, delivered by a distributed directory.
class inbound {
 public:
  virtual ~inbound() = default;
  virtual void on_remote_message(std::string const& origin_node, std::string const& from_id,
                                 std::string const& target_id, std::string frame) = 0;
  virtual void on_undeliverable(std::string const& from_id, std::string const& target_id) = 0;
  virtual void on_kick(std::string const& device_id, std::string const& token) = 0;
  // Presence of every local registration, to write back after Redis came back.
  virtual std::vector<std::pair<std::string, std::string>> local_presence() = 0;
};

class directory {
 public:
  virtual ~directory() = default;

  // Records `digest` as the owner of `device_id` when it has no binding (or
  // one unused for longer than the binding lifetime) and `may_create` allows
  // it; compares otherwise. On success the binding counts as used now and
  // `device_id` is marked present under `token`. The handler runs once, on a
  // directory thread, in the order the claims were made.
  virtual void claim(std::string device_id, std::string digest, std::string token, bool may_create,
                     std::function<void(claim_result)> done) = 0;
  // Drops presence of `device_id` if it is still held by `token`; the binding
  // counts as used now.
  virtual void release(std::string device_id, std::string token) = 0;

  // Prefix of this node's presence tokens ("" for a single node).
  virtual std::string const& token_prefix() const = 0;

  virtual bool distributed() const { return false; }
  virtual void check_remote(std::string const& /*device_id*/, std::function<void(bool)> done) { done(false); }
  enum class route_result { delivered, offline, unavailable };
  // Publishes a ready frame to the node where `target_id` is present.
  virtual void route_remote(std::string const& /*target_id*/, std::string const& /*from_id*/,
                            std::string /*frame*/, std::function<void(route_result)> done) {
    done(route_result::offline);
  }
  virtual void report_undeliverable(std::string const& /*origin_node*/, std::string const& /*from_id*/,
                                    std::string const& /*target_id*/) {}
  virtual void kick_remote(std::string const& /*device_id*/, std::string const& /*previous_holder*/) {}

  virtual void set_inbound(inbound* /*in*/) {}
  virtual bool healthy() const { return true; }
  // Drops this node's presence and finishes pending writes, then calls done.
  virtual void shutdown(std::function<void()> done) { done(); }
};

}  // namespace orvanta
