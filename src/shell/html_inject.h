#pragma once
// Puts one element at the start of an HTML document's head, so that a script there
// runs before any script of the page itself (Qt's DocumentCreation scripts run from
// a posted task and can come after the page's own scripts).
#include <string>
#include <string_view>

namespace orvanta::shell {

// `element` inserted right after the <head> start tag; without one, after the
// <html> start tag, else after the doctype, else at the very start. Never before
// the doctype, which would switch the page into quirks mode.
std::string insert_into_head(std::string_view html, std::string_view element);

}  // namespace orvanta::shell
