#pragma once
// The custom scheme orvanta://localhost that serves the embedded front end.
#include <QWebEngineUrlSchemeHandler>

namespace orvanta::shell {

// Registers the scheme as secure (getUserMedia, getDisplayMedia and the clipboard
// need a secure origin) and local. Must run before the application object exists.
void register_app_scheme();

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace orvanta::shell
