#pragma once
// The pointer's state as the window system sees it now, not as the application's
// event queue has seen it so far.

namespace orvanta::shell {

// Whether the primary button is held at this moment. A drag asked for by the page
// arrives some time after its mousedown; if the button is already up, starting a
// system move would leave the window manager waiting for a press that belongs to
// the next click.
bool primary_button_down();

}  // namespace orvanta::shell
