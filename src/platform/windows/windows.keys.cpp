#include "platform/windows/windows.keys.h"

#include <array>

namespace orvanta::windows {
namespace {

struct Entry {
  std::string_view code;
  KeyLocation key;
};

constexpr KeyLocation scan(WORD code) {
  return {code, false, 0};
}
constexpr KeyLocation extended(WORD code) {
  return {code, true, 0};
}
constexpr KeyLocation virtual_key(WORD vk, bool is_extended = false) {
  return {0, is_extended, vk};
}

// The writing-system keys, the function and control pads, the keypad, the
// modifiers and the media keys of the UI Events code table.
constexpr auto kKeys = std::to_array<Entry>({
    {"Escape", scan(0x01)},
    {"Digit1", scan(0x02)},
    {"Digit2", scan(0x03)},
    {"Digit3", scan(0x04)},
    {"Digit4", scan(0x05)},
    {"Digit5", scan(0x06)},
    {"Digit6", scan(0x07)},
    {"Digit7", scan(0x08)},
    {"Digit8", scan(0x09)},
    {"Digit9", scan(0x0A)},
    {"Digit0", scan(0x0B)},
    {"Minus", scan(0x0C)},
    {"Equal", scan(0x0D)},
    {"Backspace", scan(0x0E)},
    {"Tab", scan(0x0F)},
    {"KeyQ", scan(0x10)},
    {"KeyW", scan(0x11)},
    {"KeyE", scan(0x12)},
    {"KeyR", scan(0x13)},
    {"KeyT", scan(0x14)},
    {"KeyY", scan(0x15)},
    {"KeyU", scan(0x16)},
    {"KeyI", scan(0x17)},
    {"KeyO", scan(0x18)},
    {"KeyP", scan(0x19)},
    {"BracketLeft", scan(0x1A)},
    {"BracketRight", scan(0x1B)},
    {"Enter", scan(0x1C)},
    {"ControlLeft", scan(0x1D)},
    {"KeyA", scan(0x1E)},
    {"KeyS", scan(0x1F)},
    {"KeyD", scan(0x20)},
    {"KeyF", scan(0x21)},
    {"KeyG", scan(0x22)},
    {"KeyH", scan(0x23)},
    {"KeyJ", scan(0x24)},
    {"KeyK", scan(0x25)},
    {"KeyL", scan(0x26)},
    {"Semicolon", scan(0x27)},
    {"Quote", scan(0x28)},
    {"Backquote", scan(0x29)},
    {"ShiftLeft", scan(0x2A)},
    {"Backslash", scan(0x2B)},
    {"KeyZ", scan(0x2C)},
    {"KeyX", scan(0x2D)},
    {"KeyC", scan(0x2E)},
    {"KeyV", scan(0x2F)},
    {"KeyB", scan(0x30)},
    {"KeyN", scan(0x31)},
    {"KeyM", scan(0x32)},
    {"Comma", scan(0x33)},
    {"Period", scan(0x34)},
    {"Slash", scan(0x35)},
    {"ShiftRight", scan(0x36)},
    {"NumpadMultiply", scan(0x37)},
    {"AltLeft", scan(0x38)},
    {"Space", scan(0x39)},
    {"CapsLock", scan(0x3A)},
    {"F1", scan(0x3B)},
    {"F2", scan(0x3C)},
    {"F3", scan(0x3D)},
    {"F4", scan(0x3E)},
    {"F5", scan(0x3F)},
    {"F6", scan(0x40)},
    {"F7", scan(0x41)},
    {"F8", scan(0x42)},
    {"F9", scan(0x43)},
    {"F10", scan(0x44)},
    {"ScrollLock", scan(0x46)},
    {"Numpad7", scan(0x47)},
    {"Numpad8", scan(0x48)},
    {"Numpad9", scan(0x49)},
    {"NumpadSubtract", scan(0x4A)},
    {"Numpad4", scan(0x4B)},
    {"Numpad5", scan(0x4C)},
    {"Numpad6", scan(0x4D)},
    {"NumpadAdd", scan(0x4E)},
    {"Numpad1", scan(0x4F)},
    {"Numpad2", scan(0x50)},
    {"Numpad3", scan(0x51)},
    {"Numpad0", scan(0x52)},
    {"NumpadDecimal", scan(0x53)},
    {"IntlBackslash", scan(0x56)},
    {"F11", scan(0x57)},
    {"F12", scan(0x58)},
    {"F13", scan(0x64)},
    {"F14", scan(0x65)},
    {"F15", scan(0x66)},
    {"F16", scan(0x67)},
    {"F17", scan(0x68)},
    {"F18", scan(0x69)},
    {"F19", scan(0x6A)},
    {"F20", scan(0x6B)},
    {"F21", scan(0x6C)},
    {"F22", scan(0x6D)},
    {"F23", scan(0x6E)},
    {"F24", scan(0x76)},
    {"KanaMode", scan(0x70)},
    {"IntlRo", scan(0x73)},
    {"Convert", scan(0x79)},
    {"NonConvert", scan(0x7B)},
    {"IntlYen", scan(0x7D)},
    {"NumpadEnter", extended(0x1C)},
    {"ControlRight", extended(0x1D)},
    {"NumpadDivide", extended(0x35)},
    {"AltRight", extended(0x38)},
    {"Home", extended(0x47)},
    {"ArrowUp", extended(0x48)},
    {"PageUp", extended(0x49)},
    {"ArrowLeft", extended(0x4B)},
    {"ArrowRight", extended(0x4D)},
    {"End", extended(0x4F)},
    {"ArrowDown", extended(0x50)},
    {"PageDown", extended(0x51)},
    {"Insert", extended(0x52)},
    {"Delete", extended(0x53)},
    {"MetaLeft", extended(0x5B)},
    {"MetaRight", extended(0x5C)},
    {"ContextMenu", extended(0x5D)},
    // Multi-byte scan codes (E1 1D 45 for Pause) or keys the system acts on by
    // their virtual key (the media keys) go by virtual key.
    {"Pause", virtual_key(VK_PAUSE)},
    {"PrintScreen", virtual_key(VK_SNAPSHOT, true)},
    {"NumLock", virtual_key(VK_NUMLOCK, true)},
    {"AudioVolumeMute", virtual_key(VK_VOLUME_MUTE, true)},
    {"AudioVolumeDown", virtual_key(VK_VOLUME_DOWN, true)},
    {"AudioVolumeUp", virtual_key(VK_VOLUME_UP, true)},
    {"MediaTrackNext", virtual_key(VK_MEDIA_NEXT_TRACK, true)},
    {"MediaTrackPrevious", virtual_key(VK_MEDIA_PREV_TRACK, true)},
    {"MediaStop", virtual_key(VK_MEDIA_STOP, true)},
    {"MediaPlayPause", virtual_key(VK_MEDIA_PLAY_PAUSE, true)},
    {"MediaSelect", virtual_key(VK_LAUNCH_MEDIA_SELECT, true)},
    {"LaunchMail", virtual_key(VK_LAUNCH_MAIL, true)},
    {"LaunchApp1", virtual_key(VK_LAUNCH_APP1, true)},
    {"LaunchApp2", virtual_key(VK_LAUNCH_APP2, true)},
    {"BrowserBack", virtual_key(VK_BROWSER_BACK, true)},
    {"BrowserForward", virtual_key(VK_BROWSER_FORWARD, true)},
    {"BrowserRefresh", virtual_key(VK_BROWSER_REFRESH, true)},
    {"BrowserStop", virtual_key(VK_BROWSER_STOP, true)},
    {"BrowserSearch", virtual_key(VK_BROWSER_SEARCH, true)},
    {"BrowserFavorites", virtual_key(VK_BROWSER_FAVORITES, true)},
    {"BrowserHome", virtual_key(VK_BROWSER_HOME, true)},
});

}  // namespace

std::optional<KeyLocation> key_location(std::string_view code) {
  for (const Entry& entry : kKeys) {
    if (entry.code == code) return entry.key;
  }
  return std::nullopt;
}

INPUT key_input(const KeyLocation& key, bool down) {
  INPUT event{};
  event.type = INPUT_KEYBOARD;
  if (key.scan != 0) {
    // The layout's virtual key for that position, with the scan code beside it:
    // programs see the key as typed there (KEYEVENTF_SCANCODE alone leaves the
    // virtual key to the system, which not every implementation fills in).
    const UINT with_prefix = key.extended ? 0xE000u | key.scan : key.scan;
    event.ki.wVk = static_cast<WORD>(MapVirtualKeyW(with_prefix, MAPVK_VSC_TO_VK_EX));
    event.ki.wScan = key.scan;
    if (event.ki.wVk == 0) event.ki.dwFlags = KEYEVENTF_SCANCODE;
  } else {
    event.ki.wVk = key.vk;
    event.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key.vk, MAPVK_VK_TO_VSC));
  }
  if (key.extended) event.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  if (!down) event.ki.dwFlags |= KEYEVENTF_KEYUP;
  return event;
}

}  // namespace orvanta::windows
