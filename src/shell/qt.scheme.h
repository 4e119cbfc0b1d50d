#pragma once
// The custom scheme orvanta://localhost that serves the embedded front end.
#include <QWebEngineUrlSchemeHandler>

namespace orvanta::shell {

// Registers the scheme as secure (getUserMedia, getDisplayMedia and the clipboard
// need a secure origin) and local. Must run before the application object exists.
void register_app_scheme();

// Serves the embedded assets. Every HTML document gets `head_element` (the bridge
// script) as the first element of its head.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  AssetSchemeHandler(QByteArray head_element, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), head_element_(std::move(head_element)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QByteArray head_element_;
};

}  // namespace orvanta::shell
