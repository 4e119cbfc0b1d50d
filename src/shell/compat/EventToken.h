#pragma once
// The one type WebView2.h needs from the Windows SDK's EventToken.h, for
// toolchains without that header (MinGW).
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
