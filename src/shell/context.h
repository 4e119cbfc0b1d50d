#pragma once
// What start-up hands to a window shell: the identity, the windows to open, the
// data folder of the web profile (local storage, IndexedDB, caches), and the
// run-time settings that the page finds as window.nativeBridge.settings.
#include <string>
#include <vector>

namespace orvanta::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the data folder; never changes between releases
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;  // inner size at start, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string profile_dir;
  std::string page_settings_json = "{}";  // a JSON object
  // Downloads go straight into this folder, without the save dialog (unattended runs);
  // empty: the user is asked.
  std::string download_dir;
};

}  // namespace orvanta::shell
