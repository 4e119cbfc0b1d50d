// Shared state of one node: every open session, the registry of addresses
// registered here, and routing between sessions (locally or through the directory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "address_budget.hpp"
#include "directory.hpp"
#include "metrics.hpp"
#include "options.hpp"
#include "session_base.hpp"

namespace orvanta {

class static_site;
class turn_credentials;

// Texts of the errors that clients see.
namespace texts {
inline constexpr char offline[] = "Partner is offline or not registered.";
inline constexpr char invalid_target[] = "Invalid partner ID: a device address has nine letters or digits.";
inline constexpr char missing_target[] = "Message has no targetId.";
inline constexpr char not_registered[] = "Not registered: send register first.";
inline constexpr char malformed[] = "Malformed message: expected one JSON object.";
inline constexpr char rate_limited[] = "Too many messages: message dropped.";
inline constexpr char too_many_checks[] = "Too many online checks: check dropped.";
inline constexpr char target_busy[] = "Partner is not receiving fast enough: message dropped.";
inline constexpr char data_too_large[] = "Message data is too large for its type: message dropped.";
inline constexpr char invalid_registration[] =
    "Invalid registration: deviceId must be nine letters or digits and secret 1 to 64 letters or digits.";
inline constexpr char unavailable[] = "Registration is temporarily unavailable; try again.";
inline constexpr char over_budget[] = "Too many new device addresses from this network: try again later.";
inline constexpr char too_many_addresses[] = "Too many device addresses on one connection.";
inline constexpr char unavailable_route[] = "Signaling service temporarily unavailable; try again.";
}  // namespace texts

class hub final : public inbound {
 public:
  hub(options const& opts, metrics& m, directory& dir);

  options const& opts() const { return opts_; }
  // The network a client belongs to: the peer's, or the one a trusted proxy names.
  network_key client_network(boost::asio::ip::address const& peer, std::string_view real_ip) const;
  metrics& stats() { return m_; }
  directory& dir() { return dir_; }
  // Short-lived TURN credentials for registered sockets; null when not configured.
  turn_credentials const* turn() const { return turn_; }
  void set_turn(turn_credentials const* t) { turn_ = t; }
  // The front end's files served beside the WebSocket; null when not configured.
  static_site const* site() const { return site_; }
  void set_site(static_site const* s) { site_ = s; }

  // A session enters after its WebSocket handshake; false while shutting down.
  bool join(session_base& s);
  // Idempotent; drops the session's registration and forgets the session.
  void leave(session_base& s);
  // Drops the session's registration only (a closing session stays known
  // until its closing handshake ends).
  void unregister(session_base& s);
  // Calls expire() on every session whose deadline has passed.
  void sweep();

  enum class reg_outcome { ok, collision, over_budget, unavailable };
  // Claims `device_id` for `s`, connected from network `net`. A binding that
  // does not exist yet is made only within the network's budget of new
  // addresses. `done` runs on a directory thread.
  void register_device(std::shared_ptr<session_base> const& s, network_key const& net,
                       std::string const& device_id, std::string const& secret,
                       std::function<void(reg_outcome)> done);

  enum class relay_outcome { delivered, offline, busy, pending };
  // Hands `frame` to the socket registered as `target_id`, unless too much
  // already waits for it (`busy`). On `pending` the result arrives later (an
  // error frame is delivered to `from` if it fails).
  relay_outcome relay(session_base& from, std::string const& from_id, std::string const& target_id,
                      std::string frame);

  // Immediate answer when known here; otherwise empty and the online-status
  // frame is delivered to `asker` later.
  std::optional<bool> check_online(session_base& asker, std::string const& target_id);

  // Closes every session with 1001.
  void shutdown();
  std::size_t session_count();

  // inbound
  void on_remote_message(std::string const& origin_node, std::string const& from_id,
                         std::string const& target_id, std::string frame) override;
  void on_undeliverable(std::string const& from_id, std::string const& target_id) override;
  void on_kick(std::string const& device_id, std::string const& token) override;
  std::vector<std::pair<std::string, std::string>> local_presence() override;

 private:
  struct entry {
    std::weak_ptr<session_base> session;
    std::uint64_t seq = 0;
  };

  struct claim_request {
    std::shared_ptr<session_base> session;
    network_key net;
    std::string device_id;
    std::uint64_t seq = 0;
    bool budgeted = false;  // a token of the network's budget is held for it
    std::function<void(reg_outcome)> done;
  };
  void on_claimed(claim_request req, claim_result r);

  std::shared_ptr<session_base> find_locked(std::uint64_t key);
  void on_routed(std::weak_ptr<session_base> const& sender, std::string const& target_id,
                 directory::route_result r);
  bool has_room(session_base const& target, std::size_t bytes) const {
    return target.inbound_load() + bytes <= opts_.lim.max_inbound_bytes;
  }
  std::string token_for(std::uint64_t seq) const { return dir_.token_prefix() + std::to_string(seq); }

  options const& opts_;
  metrics& m_;
  directory& dir_;
  turn_credentials const* turn_ = nullptr;
  static_site const* site_ = nullptr;
  address_budget new_addresses_;
  std::optional<address_range> trusted_proxy_;

  std::mutex mutex_;
  std::unordered_set<session_base*> sessions_;
  std::unordered_map<std::uint64_t, entry> registry_;
  std::uint64_t next_seq_ = 0;
  bool shutting_down_ = false;
};

}  // namespace orvanta
