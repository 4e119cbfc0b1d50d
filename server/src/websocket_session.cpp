#include "websocket_session.hpp"

#include <boost/asio/post.hpp>

#include "log.hpp"

namespace orvanta {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

// Closes a socket that is being replaced by a newer registration of its address.
constexpr std::uint16_t close_replaced_code = 4000;

template <class NextLayer>
auto& lowest_socket(websocket::stream<NextLayer, false>& ws)
{
    if constexpr (std::is_same_v<NextLayer, plain_next_layer>)
        return ws.next_layer();
    else
        return beast::get_lowest_layer(ws).socket();
}

}  // namespace

template <class NextLayer>
websocket_session<NextLayer>::websocket_session(NextLayer&& next, hub& h, connection_slot slot)
    : ws_(std::move(next)), hub_(h), slot_(std::move(slot)), rate_(h.opts().lim)
{
}

template <class NextLayer>
websocket_session<NextLayer>::~websocket_session()
{
    hub_.leave(*this);
}

template <class NextLayer>
void websocket_session<NextLayer>::run(upgrade_request req)
{
    auto const& lim = hub_.opts().lim;
    if constexpr (!std::is_same_v<NextLayer, plain_next_layer>) beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t;
    t.handshake_timeout = lim.handshake_timeout;
    t.idle_timeout = lim.idle_timeout;
    // Clients ping on their own every 30 s; a socket silent for the idle time is dead.
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(lim.max_message_bytes);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "orvanta-signal"); }));
    ws_.async_accept(req, beast::bind_front_handler(&websocket_session::on_accept, self()));
}

template <class NextLayer>
void websocket_session<NextLayer>::on_accept(beast::error_code ec)
{
    if (ec) {
        hub_.stats().reject(rejection::handshake);
        log::debug("websocket handshake failed: " + ec.message());
        return;
    }
    joined_ = hub_.join(*this);
    if (!joined_) {
        start_close(websocket::close_code::going_away);
        return;
    }
    do_read();
}

template <class NextLayer>
void websocket_session<NextLayer>::do_read()
{
    ws_.async_read(in_, beast::bind_front_handler(&websocket_session::on_read, self()));
}

template <class NextLayer>
void websocket_session<NextLayer>::on_read(beast::error_code ec, std::size_t)
{
    if (ec) {
        if (ec == websocket::error::message_too_big) hub_.stats().refuse(refusal::too_big);
        if (ec != websocket::error::closed && ec != net::error::operation_aborted)
            log::debug("websocket read ended: " + ec.message());
        hub_.leave(*this);
        return;
    }
    if (!ws_.got_text()) {
        // The protocol is JSON text only.
        hub_.stats().refuse(refusal::binary);
        in_.clear();
        start_close(websocket::close_code::unknown_data);
        return;
    }
    auto data = in_.cdata();
    bool keep_reading = handle(std::string_view(static_cast<char const*>(data.data()), data.size()));
    // Idle sockets keep no read buffer: most of them receive a message every 30 s.
    in_.clear();
    in_.shrink_to_fit();
    if (keep_reading && !closing_) do_read();
}

template <class NextLayer>
bool websocket_session<NextLayer>::handle(std::string_view text)
{
    auto& m = hub_.stats();
    m.received.fetch_add(1, std::memory_order_relaxed);

    switch (rate_.take(hub_.opts().lim)) {
    case rate_limiter::verdict::pass:
        break;
    case rate_limiter::verdict::refuse_and_warn:
        m.refuse(refusal::rate_limited);
        send(make_error(texts::rate_limited));
        return true;
    case rate_limiter::verdict::refuse:
        m.refuse(refusal::rate_limited);
        return true;
    case rate_limiter::verdict::abuse:
        m.refuse(refusal::rate_limited);
        m.closed_abuse.fetch_add(1, std::memory_order_relaxed);
        log::info("closing a socket that keeps exceeding the message rate");
        start_close(websocket::close_reason(websocket::close_code::policy_error, "rate limit exceeded"));
        return false;
    }

    client_message msg;
    if (parse_client_message(text, msg) != parse_status::ok) {
        m.refuse(refusal::malformed);
        send(make_error(texts::malformed));
        return true;
    }

    switch (msg.type) {
    case msg_type::unknown:
        return true;
    case msg_type::ping:
        send(std::string(pong_message()));
        return true;
    case msg_type::register_:
        handle_register(msg);
        return !registering_;
    case msg_type::check_online: {
        if (!msg.target_id.is_text()) {
            m.refuse(refusal::invalid_target);
            send(make_error(texts::missing_target));
            return true;
        }
        auto const& target = msg.target_id.value;
        if (!is_device_id(target)) {
            send(make_online_status(target, false));
            return true;
        }
        if (auto online = hub_.check_online(*this, target)) send(make_online_status(target, *online));
        return true;
    }
    default:
        break;
    }

    // request, accept, deny, cancel, offer, answer, ice-candidate
    if (!registered_) {
        m.refuse(refusal::not_registered);
        send(make_error(texts::not_registered));
        return true;
    }
    if (!msg.target_id.is_text()) {
        m.refuse(refusal::invalid_target);
        send(make_error(texts::missing_target));
        return true;
    }
    auto const& target = msg.target_id.value;
    if (!is_device_id(target)) {
        m.refuse(refusal::invalid_target);
        send(make_error(texts::invalid_target, target));
        return true;
    }
    std::string from(id_.data(), id_.size());
    auto frame = make_relayed(msg.type, from, msg.data, msg.has_data);
    if (hub_.relay(*this, from, target, std::move(frame)) == hub::relay_outcome::offline)
        send(make_error(texts::offline, target));
    return true;
}

template <class NextLayer>
void websocket_session<NextLayer>::handle_register(client_message& msg)
{
    auto& id = msg.device_id;
    auto& secret = msg.secret;
    if (!id.is_text() || !is_device_id(id.value) || !secret.is_text() || !is_device_secret(secret.value)) {
        hub_.stats().count(registration::invalid);
        send(make_error(texts::invalid_registration));
        return;
    }
    registering_ = true;
    hub_.register_device(shared_from_this(), id.value, secret.value,
                         [self = self(), device = id.value](hub::reg_outcome outcome) {
                             net::post(self->ws_.get_executor(), [self, device, outcome] {
                                 self->on_registered(device, outcome);
                             });
                         });
}

template <class NextLayer>
void websocket_session<NextLayer>::on_registered(std::string const& id, hub::reg_outcome outcome)
{
    registering_ = false;
    switch (outcome) {
    case hub::reg_outcome::ok:
        registered_ = true;
        std::copy(id.begin(), id.end(), id_.begin());
        log::debug("device registered");
        send(make_registered(id));
        break;
    case hub::reg_outcome::collision:
        // A failed attempt leaves an earlier registration of this socket as it was.
        send(std::string(id_collision_message()));
        break;
    case hub::reg_outcome::unavailable:
        send(make_error(texts::unavailable));
        break;
    }
    if (!closing_) do_read();
}

template <class NextLayer>
void websocket_session<NextLayer>::deliver(std::string frame)
{
    net::post(ws_.get_executor(), [self = self(), frame = std::move(frame)]() mutable { self->send(std::move(frame)); });
}

template <class NextLayer>
void websocket_session<NextLayer>::send(std::string frame)
{
    if (closing_) return;
    auto const& lim = hub_.opts().lim;
    bool stalled = writing_ && clock::now() - write_started_ > lim.write_stall_timeout;
    if (out_.bytes() + current_.size() + frame.size() > lim.max_queue_bytes || stalled) {
        // The reader does not keep up: drop it rather than buffer without bound.
        hub_.stats().refuse(refusal::queue_overflow);
        log::debug("closing a socket that does not read its messages");
        abort();
        return;
    }
    out_.push(std::move(frame));
    if (!writing_) do_write();
}

template <class NextLayer>
void websocket_session<NextLayer>::do_write()
{
    writing_ = true;
    write_started_ = clock::now();
    // The frame in flight lives outside the queue so the queue can be dropped at any time.
    current_ = std::move(out_.front());
    out_.pop();
    ws_.async_write(net::buffer(current_), beast::bind_front_handler(&websocket_session::on_write, self()));
}

template <class NextLayer>
void websocket_session<NextLayer>::on_write(beast::error_code ec, std::size_t)
{
    writing_ = false;
    std::string().swap(current_);
    if (ec) {
        out_.clear();
        hub_.leave(*this);
        return;
    }
    if (!out_.empty() && !closing_) do_write();
}

template <class NextLayer>
void websocket_session<NextLayer>::start_close(websocket::close_reason reason)
{
    if (closing_) return;
    closing_ = true;
    out_.clear();
    hub_.leave(*this);
    ws_.async_close(reason, [self = self()](beast::error_code) {});
}

template <class NextLayer>
void websocket_session<NextLayer>::abort()
{
    closing_ = true;
    out_.clear();
    hub_.leave(*this);
    beast::error_code ignored;
    lowest_socket(ws_).close(ignored);
}

template <class NextLayer>
void websocket_session<NextLayer>::close_replaced()
{
    net::post(ws_.get_executor(), [self = self()] {
        self->registered_ = false;
        websocket::close_reason reason(close_replaced_code);
        reason.reason = "address registered from another connection";
        self->start_close(reason);
    });
}

template <class NextLayer>
void websocket_session<NextLayer>::close_going_away()
{
    net::post(ws_.get_executor(), [self = self()] { self->start_close(websocket::close_code::going_away); });
}

template class websocket_session<plain_next_layer>;
template class websocket_session<tls_next_layer>;

}  // namespace orvanta
