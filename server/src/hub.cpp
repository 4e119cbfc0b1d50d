#include "hub.hpp"

#include <charconv>
#include <vector>

#include "digest.hpp"
#include "log.hpp"
#include "message.hpp"

namespace orvanta {

hub::hub(options const& opts, metrics& m, directory& dir)
    : opts_(opts), m_(m), dir_(dir), new_addresses_(opts.lim.new_addresses_per_hour) {
  if (!opts.trusted_proxy.empty()) trusted_proxy_.emplace(opts.trusted_proxy);
  dir_.set_inbound(this);
}

network_key hub::client_network(boost::asio::ip::address const& peer, std::string_view real_ip) const {
  if (trusted_proxy_ && trusted_proxy_->contains(peer)) {
    boost::system::error_code ec;
    auto client = boost::asio::ip::make_address(real_ip, ec);
    if (!ec) return network_of(client);
  }
  return network_of(peer);
}

bool hub::join(session_base& s) {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return false;
  sessions_.insert(&s);
  m_.connections.store(static_cast<std::int64_t>(sessions_.size()), std::memory_order_relaxed);
  return true;
}

void hub::leave(session_base& s) {
  {
    std::lock_guard lock(mutex_);
    if (sessions_.erase(&s))
      m_.connections.store(static_cast<std::int64_t>(sessions_.size()), std::memory_order_relaxed);
  }
  unregister(s);
}

void hub::sweep() {
  auto now = coarse_now();
  std::vector<std::shared_ptr<session_base>> due;
  {
    std::lock_guard lock(mutex_);
    for (auto* s : sessions_)
      if (s->deadline.load(std::memory_order_relaxed) <= now)
        if (auto sp = s->weak_from_this().lock()) due.push_back(std::move(sp));
  }
  for (auto& s : due) s->expire();
}

void hub::unregister(session_base& s) {
  std::string release_id, release_token;
  {
    std::lock_guard lock(mutex_);
    if (s.left_) return;
    s.left_ = true;
    if (s.reg_active_) {
      s.reg_active_ = false;
      auto it = registry_.find(s.reg_key_);
      if (it != registry_.end() && it->second.seq == s.reg_seq_) {
        registry_.erase(it);
        m_.registered.store(static_cast<std::int64_t>(registry_.size()), std::memory_order_relaxed);
        release_id = device_id_from_key(s.reg_key_);
        release_token = token_for(s.reg_seq_);
      }
    }
  }
  if (!release_id.empty()) dir_.release(std::move(release_id), std::move(release_token));
}

std::shared_ptr<session_base> hub::find_locked(std::uint64_t key) {
  auto it = registry_.find(key);
  if (it == registry_.end()) return nullptr;
  return it->second.session.lock();
}

void hub::register_device(std::shared_ptr<session_base> const& s, network_key const& net,
                          std::string const& device_id, std::string const& secret,
                          std::function<void(reg_outcome)> done) {
  claim_request req{s, net, device_id, {}, false, std::move(done)};
  {
    std::lock_guard lock(mutex_);
    req.seq = ++next_seq_;
  }
  // A token is taken before the claim, in case it creates a binding, and given
  // back when it did not: concurrent claims from one network cannot overdraw.
  req.budgeted = new_addresses_.try_take(net);
  auto token = token_for(req.seq);
  auto digest = binding_digest(device_id, secret);
  bool may_create = req.budgeted;
  dir_.claim(
      device_id, std::move(digest), std::move(token), may_create,
      [this, req = std::move(req)](claim_result r) mutable { on_claimed(std::move(req), std::move(r)); });
}

void hub::on_claimed(claim_request req, claim_result r) {
  if (req.budgeted && !(r.st == claim_result::status::ok && r.created)) new_addresses_.refund(req.net);
  switch (r.st) {
    case claim_result::status::ok:
      break;
    case claim_result::status::collision:
      m_.count(registration::collision);
      return req.done(reg_outcome::collision);
    case claim_result::status::no_new:
      m_.count(registration::over_budget);
      return req.done(reg_outcome::over_budget);
    case claim_result::status::unavailable:
      m_.count(registration::unavailable);
      return req.done(reg_outcome::unavailable);
  }
  auto const& s = req.session;
  auto key = device_key(req.device_id);
  std::shared_ptr<session_base> replaced;
  std::string old_id, old_token;
  bool gone = false;
  {
    std::lock_guard lock(mutex_);
    if (s->left_) {
      gone = true;
    } else {
      // The socket moves to another address: its old one is released.
      if (s->reg_active_ && s->reg_key_ != key) {
        auto it = registry_.find(s->reg_key_);
        if (it != registry_.end() && it->second.seq == s->reg_seq_) {
          registry_.erase(it);
          old_id = device_id_from_key(s->reg_key_);
          old_token = token_for(s->reg_seq_);
        }
      }
      auto& e = registry_[key];
      if (auto prev = e.session.lock(); prev && prev != s) {
        replaced = prev;
        replaced->reg_active_ = false;
      }
      e.session = s;
      e.seq = req.seq;
      s->reg_key_ = key;
      s->reg_seq_ = req.seq;
      s->reg_active_ = true;
      m_.registered.store(static_cast<std::int64_t>(registry_.size()), std::memory_order_relaxed);
    }
  }
  if (gone) {
    // The socket closed while its claim was in flight.
    dir_.release(req.device_id, token_for(req.seq));
    return req.done(reg_outcome::unavailable);
  }
  m_.count(registration::ok);
  if (!old_id.empty()) dir_.release(std::move(old_id), std::move(old_token));
  if (replaced) {
    m_.closed_replaced.fetch_add(1, std::memory_order_relaxed);
    replaced->close_replaced();
  } else if (!r.previous_holder.empty() &&
             r.previous_holder.compare(0, dir_.token_prefix().size(), dir_.token_prefix()) != 0) {
    // Held by a socket on another node: tell that node to close it.
    dir_.kick_remote(req.device_id, r.previous_holder);
  }
  req.done(reg_outcome::ok);
}

hub::relay_outcome hub::relay(session_base& from, std::string const& from_id, std::string const& target_id,
                              std::string frame) {
  std::shared_ptr<session_base> target;
  {
    std::lock_guard lock(mutex_);
    target = find_locked(device_key(target_id));
  }
  if (target) {
    if (!has_room(*target, frame.size())) {
      m_.refuse(refusal::target_busy);
      return relay_outcome::busy;
    }
    target->deliver(std::move(frame));
    m_.relayed.fetch_add(1, std::memory_order_relaxed);
    return relay_outcome::delivered;
  }
  if (!dir_.distributed()) {
    m_.refuse(refusal::target_offline);
    return relay_outcome::offline;
  }
  dir_.route_remote(target_id, from_id, std::move(frame),
                    [this, weak = from.weak_from_this(), target_id](directory::route_result r) {
                      on_routed(weak, target_id, r);
                    });
  return relay_outcome::pending;
}

void hub::on_routed(std::weak_ptr<session_base> const& sender, std::string const& target_id,
                    directory::route_result r) {
  if (r == directory::route_result::delivered) {
    m_.relayed_remote.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  m_.refuse(refusal::target_offline);
  auto s = sender.lock();
  if (!s) return;
  if (r == directory::route_result::offline)
    s->deliver(make_error(texts::offline, target_id));
  else
    s->deliver(make_error(texts::unavailable_route, target_id));
}

std::optional<bool> hub::check_online(session_base& asker, std::string const& target_id) {
  {
    std::lock_guard lock(mutex_);
    if (find_locked(device_key(target_id))) return true;
  }
  if (!dir_.distributed()) return false;
  dir_.check_remote(target_id, [weak = asker.weak_from_this(), target_id](bool online) {
    if (auto s = weak.lock()) s->deliver(make_online_status(target_id, online));
  });
  return std::nullopt;
}

void hub::shutdown() {
  std::vector<std::shared_ptr<session_base>> all;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    all.reserve(sessions_.size());
    for (auto* s : sessions_)
      if (auto sp = s->weak_from_this().lock()) all.push_back(std::move(sp));
  }
  for (auto& s : all) s->close_going_away();
}

std::size_t hub::session_count() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void hub::on_remote_message(std::string const& origin_node, std::string const& from_id,
                            std::string const& target_id, std::string frame) {
  if (!is_device_id(target_id)) return;
  std::shared_ptr<session_base> target;
  {
    std::lock_guard lock(mutex_);
    target = find_locked(device_key(target_id));
  }
  if (target && has_room(*target, frame.size())) {
    target->deliver(std::move(frame));
    m_.relayed.fetch_add(1, std::memory_order_relaxed);
  } else {
    // The device left this node after the sender looked it up, or it has too
    // much waiting already: the sender hears that it was not delivered.
    if (target) m_.refuse(refusal::target_busy);
    dir_.report_undeliverable(origin_node, from_id, target_id);
  }
}

void hub::on_undeliverable(std::string const& from_id, std::string const& target_id) {
  if (!is_device_id(from_id)) return;
  std::shared_ptr<session_base> sender;
  {
    std::lock_guard lock(mutex_);
    sender = find_locked(device_key(from_id));
  }
  m_.refuse(refusal::target_offline);
  if (sender) sender->deliver(make_error(texts::offline, target_id));
}

void hub::on_kick(std::string const& device_id, std::string const& token) {
  auto const& prefix = dir_.token_prefix();
  if (!is_device_id(device_id) || token.compare(0, prefix.size(), prefix) != 0) return;
  std::uint64_t seq = 0;
  auto const* b = token.data() + prefix.size();
  auto const* e = token.data() + token.size();
  auto r = std::from_chars(b, e, seq);
  if (r.ec != std::errc{} || r.ptr != e) return;
  std::shared_ptr<session_base> victim;
  {
    std::lock_guard lock(mutex_);
    auto it = registry_.find(device_key(device_id));
    if (it == registry_.end() || it->second.seq != seq) return;
    victim = it->second.session.lock();
    registry_.erase(it);
    m_.registered.store(static_cast<std::int64_t>(registry_.size()), std::memory_order_relaxed);
    if (victim) victim->reg_active_ = false;
  }
  if (victim) {
    m_.closed_replaced.fetch_add(1, std::memory_order_relaxed);
    victim->close_replaced();
  }
}

std::vector<std::pair<std::string, std::string>> hub::local_presence() {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard lock(mutex_);
  out.reserve(registry_.size());
  for (auto const& [key, e] : registry_) out.emplace_back(device_id_from_key(key), token_for(e.seq));
  return out;
}

}  // namespace orvanta
