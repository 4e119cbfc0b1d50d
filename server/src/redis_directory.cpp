/*
 * Keeps device ownership and presence in Redis and passes frames between nodes by publish and
 * subscribe. Requests that test before they write run as Lua scripts through eval on the command
 * connection, which makes test and write one atomic step. The subscriber connection receives what
 * other nodes publish, and on_message hands it to the inbound object. Two timers keep the node key
 * and the presence of local devices from expiring. The inbound object has to be set before start,
 * and shutdown ends the timers before it deletes the node key.
 */
#include "redis_directory.hpp"

#include <boost/asio/post.hpp>
#include <openssl/evp.h>

#include "digest.hpp"
#include "fields.hpp"
#include "log.hpp"

namespace orvanta {

namespace net = boost::asio;

namespace {

// Lua helpers shared by the scripts: is the presence in KEYS[1] held by a live node?
constexpr char live_node_fn[] = R"(
local function live_node(dev, prefix)
  local t = redis.call('GET', dev)
  if not t then return nil end
  local node, inc = string.match(t, '^(%S+) (%S+) ')
  if not node then return nil end
  if redis.call('GET', prefix .. 'node:' .. node) ~= inc then return nil end
  return node
end
)";

// KEYS: bind, dev. ARGV: digest, token, presence ttl, binding ttl, may create ("1").
// Returns {1, previous holder, created}, {0} on a collision, {2} when a new
// binding was needed but not allowed. Every use renews the binding's expiry.
constexpr char claim_lua[] = R"(
local b = redis.call('GET', KEYS[1])
local created = 0
if not b then
  if ARGV[5] ~= '1' then return {2, ''} end
  created = 1
elseif b ~= ARGV[1] then
  return {0, ''}
end
redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[4])
local prev = redis.call('GET', KEYS[2])
redis.call('SET', KEYS[2], ARGV[2], 'EX', ARGV[3])
return {1, prev or '', created}
)";

// KEYS: dev, bind. ARGV: token, binding ttl.
constexpr char release_lua[] = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
redis.call('EXPIRE', KEYS[2], ARGV[2])
return 1
)";

// KEYS: dev, bind. ARGV: token, presence ttl, binding ttl.
constexpr char refresh_lua[] = R"(
local c = redis.call('GET', KEYS[1])
if (not c) or c == ARGV[1] then
  redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2])
  redis.call('EXPIRE', KEYS[2], ARGV[3])
  return 1
end
return 0
)";

// KEYS: dev. ARGV: key prefix. Calls live_node, so live_node_fn must stand in front of it; a token
// left by an earlier incarnation of the node yields 0.
constexpr char check_lua[] = R"(
if live_node(KEYS[1], ARGV[1]) then return 1 end
return 0
)";

// KEYS: dev. ARGV: key prefix, payload. Returns the number of subscribers reached, so 0 means no
// live holder or a node that is not listening. Lookup and publish share one script, so the holder
// cannot change between them.
constexpr char route_lua[] = R"(
local n = live_node(KEYS[1], ARGV[1])
if not n then return 0 end
return redis.call('PUBLISH', ARGV[1] .. 'to:' .. n, ARGV[2])
)";

// Redis names a cached script by the SHA-1 of its text, so the hashed bytes must be exactly those
// that EVAL sends.
std::string sha1_hex(std::string const& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha1(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 0xF]);
  }
  return out;
}

// Splits at most `n` tab-separated fields; the last one keeps the rest.
std::vector<std::string> split_tabs(std::string const& s, std::size_t n) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Stops one field short of n so that tabs inside the last field survive: M, a, b, c, x, y joined
  // by tabs and split with n = 5 end in one field holding x, tab, y. Too few tabs give fewer
  // fields, which callers detect by the size.
  while (out.size() + 1 < n) {
    auto tab = s.find('\t', pos);
    if (tab == std::string::npos) break;
    out.push_back(s.substr(pos, tab - pos));
    pos = tab + 1;
  }
  out.push_back(s.substr(pos));
  return out;
}

}  // namespace

redis_directory::script redis_directory::make_script(std::string body) {
  script s;
  s.body = std::move(body);
  s.sha1 = sha1_hex(s.body);
  return s;
}

// The fresh incarnation makes presence tokens from an earlier run of this node stop matching its
// node key. prefix_ is built from incarnation_, so the latter must stay declared first in the
// class. opts is kept by reference and has to outlive this object. The check and route scripts
// carry their own copy of the Lua helper, since Redis scripts cannot share local functions.
redis_directory::redis_directory(net::io_context& ioc, options const& opts, metrics& m)
    : ioc_(ioc),
      opts_(opts),
      m_(m),
      incarnation_(random_hex(8)),
      prefix_(opts.node_id + " " + incarnation_ + " "),
      key_prefix_(opts.redis_prefix),
      binding_ttl_(std::to_string(opts.lim.binding_ttl.count())),
      cmd_(std::make_shared<redis_connection>(ioc, opts.redis_host, opts.redis_port, "command",
                                              opts.redis_timeout, opts.redis_queue_bytes)),
      sub_(std::make_shared<redis_connection>(ioc, opts.redis_host, opts.redis_port, "subscriber",
                                              opts.redis_timeout, opts.redis_queue_bytes)),
      heartbeat_timer_(ioc),
      refresh_timer_(ioc),
      claim_(make_script(claim_lua)),
      release_(make_script(release_lua)),
      refresh_(make_script(refresh_lua)),
      check_(make_script(std::string(live_node_fn) + check_lua)),
      route_(make_script(std::string(live_node_fn) + route_lua)) {
  m_.redis_up = 0;
}

void redis_directory::update_up() {
  bool up = cmd_up_ && sub_up_;
  m_.redis_up = up ? 1 : 0;
  if (up && ready_) {
    // Emptied before posting, so ready runs once and later reconnects find nothing to call; the
    // explicit nullptr is needed because a moved-from std::function has no specified state.
    auto r = std::move(ready_);
    ready_ = nullptr;
    net::post(ioc_, std::move(r));
  }
}

void redis_directory::start(std::function<void()> ready) {
  ready_ = std::move(ready);
  cmd_->on_state([this](bool up) {
    cmd_up_ = up;
    if (up) {
      // Redis may have restarted empty: announce this node and write back
      // the presence of every device registered here before anything else.
      heartbeat();
      refresh_presence();
    }
    // Comes after the two writes above, so they are already handed to the command connection when
    // ready runs.
    update_up();
  });
  // This channel name must match the one built in route_lua, report_undeliverable and kick_remote
  // on the sending nodes.
  sub_->subscribe_mode({key_prefix_ + "to:" + opts_.node_id},
                       [this](std::string const&, std::string const& payload) { on_message(payload); });
  sub_->on_state([this](bool up) {
    sub_up_ = up;
    update_up();
  });
  cmd_->start();
  sub_->start();
}

void redis_directory::eval(script const& s, std::vector<std::string> keys, std::vector<std::string> args,
                           redis_connection::reply_handler h) {
  std::vector<std::string> cmd{"EVALSHA", s.sha1, std::to_string(keys.size())};
  cmd.insert(cmd.end(), keys.begin(), keys.end());
  cmd.insert(cmd.end(), args.begin(), args.end());
  // The handler keeps keys and args for a possible second attempt. It holds the script by
  // reference, so s must outlive the reply; the callers pass members of this object.
  cmd_->command(std::move(cmd), [this, &s, keys = std::move(keys), args = std::move(args), h = std::move(h)](
                                    bool ok, resp_value const& v) mutable {
    if (!ok && v.is_error() && v.str.rfind("NOSCRIPT", 0) == 0) {
      // The script cache is empty (first use, or Redis restarted): send the body once.
      std::vector<std::string> full{"EVAL", s.body, std::to_string(keys.size())};
      full.insert(full.end(), keys.begin(), keys.end());
      full.insert(full.end(), args.begin(), args.end());
      // EVAL also caches the body, so later EVALSHA calls succeed. The caller's handler goes
      // straight to this command, which limits the fallback to one attempt.
      cmd_->command(std::move(full), std::move(h));
      return;
    }
    if (!ok && v.is_error()) log::error("redis script failed: " + v.str);
    h(ok, v);
  });
}

void redis_directory::heartbeat() {
  // A beat sent after shutdown would create the node key again and bring the node's devices back
  // online.
  if (stopping_) return;
  cmd_->command({"SET", key_prefix_ + "node:" + opts_.node_id, incarnation_, "EX",
                 std::to_string(opts_.node_ttl.count())},
                [](bool, resp_value const&) {});
  // Three beats per lifetime leave room for a lost one: a node_ttl of 30 s gives a beat every 10
  // s. The floor of 500 ms keeps a very short lifetime from flooding Redis.
  auto period = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(500), opts_.node_ttl / 3);
  // Setting the expiry cancels a pending wait, whose handler then sees an error and stops. A
  // reconnect can therefore call heartbeat again without starting a second chain.
  heartbeat_timer_.expires_after(period);
  heartbeat_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) heartbeat();
  });
}

void redis_directory::refresh_presence() {
  // Without an inbound object the timer is not armed either, so refreshing starts again only when
  // the command connection next comes up.
  if (stopping_ || !inbound_) return;
  // The script leaves a dev key alone when it holds another token, so a device that has moved to
  // another node is not taken back.
  for (auto& [id, token] : inbound_->local_presence())
    eval(refresh_, {key_prefix_ + "dev:" + id, key_prefix_ + "bind:" + id},
         {token, std::to_string(opts_.presence_ttl.count()), binding_ttl_}, [](bool, resp_value const&) {});
  refresh_timer_.expires_after(opts_.presence_ttl / 3);
  refresh_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) refresh_presence();
  });
}

void redis_directory::claim(std::string device_id, std::string digest, std::string token, bool may_create,
                            std::function<void(claim_result)> done) {
  eval(claim_, {key_prefix_ + "bind:" + device_id, key_prefix_ + "dev:" + device_id},
       {std::move(digest), std::move(token), std::to_string(opts_.presence_ttl.count()), binding_ttl_,
        may_create ? "1" : "0"},
       [done = std::move(done)](bool ok, resp_value const& v) {
         claim_result r;
         // Refusals carry two items and a granted claim three, so two is the least a valid reply
         // can have. A failed command or an unexpected shape becomes unavailable, never a
         // collision.
         if (!ok || v.k != resp_value::kind::array || v.items.size() < 2 ||
             v.items[0].k != resp_value::kind::integer) {
           r.st = claim_result::status::unavailable;
         } else if (v.items[0].integer == 1) {
           r.st = claim_result::status::ok;
           r.previous_holder = v.items[1].str;
           r.created = v.items.size() == 3 && v.items[2].integer == 1;
         } else if (v.items[0].integer == 2) {
           r.st = claim_result::status::no_new;
         } else {
           r.st = claim_result::status::collision;
         }
         done(std::move(r));
       });
}

void redis_directory::release(std::string device_id, std::string token) {
  if (stopping_) return;  // the node key is deleted at shutdown; that retires all presence at once
  // The script deletes the presence only if it still holds this token, so a late release from a
  // replaced socket does not remove its successor. The binding's expiry is renewed either way.
  eval(release_, {key_prefix_ + "dev:" + device_id, key_prefix_ + "bind:" + device_id},
       {std::move(token), binding_ttl_}, [](bool, resp_value const&) {});
}

void redis_directory::check_remote(std::string const& device_id, std::function<void(bool)> done) {
  // A failed query is reported as false, the same answer as for an offline device.
  eval(check_, {key_prefix_ + "dev:" + device_id}, {key_prefix_},
       [done = std::move(done)](bool ok, resp_value const& v) {
         done(ok && v.k == resp_value::kind::integer && v.integer == 1);
       });
}

void redis_directory::route_remote(std::string const& target_id, std::string const& from_id,
                                   std::string frame, std::function<void(route_result)> done) {
  std::string payload;
  payload.reserve(frame.size() + 64);
  // The frame goes last because it may contain tabs, and on_message splits into five fields at
  // most. The origin node tells the receiver where to send a U message.
  append_fields(payload, '\t', {"M", opts_.node_id, from_id, target_id, frame});
  eval(route_, {key_prefix_ + "dev:" + target_id}, {key_prefix_, std::move(payload)},
       [done = std::move(done)](bool ok, resp_value const& v) {
         // Delivered means that a subscriber got the message, not that the device did; the target
         // node can still answer with U.
         if (!ok || v.k != resp_value::kind::integer)
           done(route_result::unavailable);
         else
           done(v.integer > 0 ? route_result::delivered : route_result::offline);
       });
}

void redis_directory::report_undeliverable(std::string const& origin_node, std::string const& from_id,
                                           std::string const& target_id) {
  cmd_->command({"PUBLISH", key_prefix_ + "to:" + origin_node, "U\t" + from_id + "\t" + target_id},
                [](bool, resp_value const&) {});
}

void redis_directory::kick_remote(std::string const& device_id, std::string const& previous_holder) {
  auto space = previous_holder.find(' ');
  // An empty holder, as claim reports when there was no presence, ends here. For "n1 ab12 7" the
  // node is "n1", and the whole token is sent so that the receiver can tell which socket is meant.
  if (space == std::string::npos || space == 0) return;
  auto node = previous_holder.substr(0, space);
  cmd_->command({"PUBLISH", key_prefix_ + "to:" + node, "K\t" + device_id + "\t" + previous_holder},
                [](bool, resp_value const&) {});
}

void redis_directory::on_message(std::string const& payload) {
  if (!inbound_ || payload.size() < 2 || payload[1] != '\t') return;
  switch (payload[0]) {
    case 'M': {
      auto f = split_tabs(payload, 5);
      if (f.size() == 5) inbound_->on_remote_message(f[1], f[2], f[3], std::move(f[4]));
      break;
    }
    case 'U': {
      auto f = split_tabs(payload, 3);
      if (f.size() == 3) inbound_->on_undeliverable(f[1], f[2]);
      break;
    }
    case 'K': {
      auto f = split_tabs(payload, 3);
      if (f.size() == 3) inbound_->on_kick(f[1], f[2]);
      break;
    }
    default:
      break;
  }
}

void redis_directory::shutdown(std::function<void()> done) {
  stopping_ = true;
  heartbeat_timer_.cancel();
  refresh_timer_.cancel();
  // Deleting the node key retires the presence of every device registered here.
  cmd_->command({"DEL", key_prefix_ + "node:" + opts_.node_id},
                [this, done = std::move(done)](bool, resp_value const&) {
                  // The connections are stopped in the reply handler, so that the DEL is not cut
                  // off by its own shutdown. done runs whether or not the delete succeeded.
                  cmd_->stop();
                  sub_->stop();
                  done();
                });
}

}  // namespace orvanta
