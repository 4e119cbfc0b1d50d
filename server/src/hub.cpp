#include "hub.hpp"

#include <charconv>
#include <vector>

#include "digest.hpp"
#include "log.hpp"
#include "message.hpp"

namespace orvanta {

hub::hub(options const& opts, metrics& m, directory& dir) : opts_(opts), m_(m), dir_(dir) {
  dir_.set_inbound(this);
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

void hub::register_device(std::shared_ptr<session_base> const& s, std::string const& device_id,
                          std::string const& secret, std::function<void(reg_outcome)> done) {
  std::uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    seq = ++next_seq_;
  }
  std::string token = token_for(seq);
  dir_.claim(
      device_id, binding_digest(device_id, secret), token,
      [this, s, device_id, seq, token, done = std::move(done)](claim_result r) {
        if (r.st == claim_result::status::collision) {
          m_.count(registration::collision);
          done(reg_outcome::collision);
          return;
        }
        if (r.st != claim_result::status::ok) {
          m_.count(registration::unavailable);
          done(reg_outcome::unavailable);
          return;
        }
        auto key = device_key(device_id);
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
            e.seq = seq;
            s->reg_key_ = key;
            s->reg_seq_ = seq;
            s->reg_active_ = true;
            m_.registered.store(static_cast<std::int64_t>(registry_.size()), std::memory_order_relaxed);
          }
        }
        if (gone) {
          // The socket closed while its claim was in flight.
          dir_.release(device_id, token);
          done(reg_outcome::unavailable);
          return;
        }
        m_.count(registration::ok);
        if (!old_id.empty()) dir_.release(std::move(old_id), std::move(old_token));
        if (replaced) {
          m_.closed_replaced.fetch_add(1, std::memory_order_relaxed);
          replaced->close_replaced();
        } else if (!r.previous_holder.empty() &&
                   r.previous_holder.compare(0, dir_.token_prefix().size(), dir_.token_prefix()) != 0) {
          // Held by a socket on another node: tell that node to close it.
          dir_.kick_remote(device_id, r.previous_holder);
        }
        done(reg_outcome::ok);
      });
}

hub::relay_outcome hub::relay(session_base& from, std::string const& from_id, std::string const& target_id,
                              std::string frame) {
  std::shared_ptr<session_base> target;
  {
    std::lock_guard lock(mutex_);
    target = find_locked(device_key(target_id));
  }
  if (target) {
    target->deliver(std::move(frame));
    m_.relayed.fetch_add(1, std::memory_order_relaxed);
    return relay_outcome::delivered;
  }
  if (!dir_.distributed()) {
    m_.refuse(refusal::target_offline);
    return relay_outcome::offline;
  }
  dir_.route_remote(target_id, from_id, std::move(frame),
                    [this, weak = from.weak_from_this(), target_id](bool ok) {
                      if (ok) {
                        m_.relayed_remote.fetch_add(1, std::memory_order_relaxed);
                        return;
                      }
                      m_.refuse(refusal::target_offline);
                      if (auto s = weak.lock()) s->deliver(make_error(texts::offline, target_id));
                    });
  return relay_outcome::pending;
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
  if (target) {
    target->deliver(std::move(frame));
    m_.relayed.fetch_add(1, std::memory_order_relaxed);
  } else {
    // The device left this node after the sender looked it up.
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
