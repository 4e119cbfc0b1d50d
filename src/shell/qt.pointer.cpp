// Platforms without a more direct query: the button state Qt has seen.
#include <QGuiApplication>

#include "shell/pointer.h"

namespace orvanta::shell {

bool primary_button_down() {
  return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
}

}  // namespace orvanta::shell
