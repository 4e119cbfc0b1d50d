#include "shell/html_inject.h"

#include <cctype>

namespace orvanta::shell {
namespace {

// Position just after the start tag `<name ...>` (case-insensitive), or npos.
std::size_t after_start_tag(std::string_view html, std::string_view name) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.size() - at < name.size() + 2) return std::string_view::npos;
    bool match = true;
    for (std::size_t i = 0; i < name.size() && match; ++i) {
      match = std::tolower(static_cast<unsigned char>(html[at + 1 + i])) == name[i];
    }
    if (!match) continue;
    const char next = html[at + 1 + name.size()];
    if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) continue;  // <header>
    const std::size_t close = html.find('>', at);
    return close == std::string_view::npos ? std::string_view::npos : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string insert_into_head(std::string_view html, std::string_view element) {
  std::size_t at = after_start_tag(html, "head");
  if (at == std::string_view::npos) at = after_start_tag(html, "html");
  if (at == std::string_view::npos) at = after_start_tag(html, "!doctype");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + element.size());
  out.append(html.substr(0, at)).append(element).append(html.substr(at));
  return out;
}

}  // namespace orvanta::shell
