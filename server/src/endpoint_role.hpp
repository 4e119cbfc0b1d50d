// What a listening address serves.
#pragma once

namespace orvanta {

// public_: WebSocket and GET /healthz. metrics: GET /metrics and GET /healthz,
// meant for a private address.
enum class endpoint_role { public_, metrics };

}  // namespace orvanta
