#pragma once
// The WebView2 SDK header. It includes EventToken.h, a Windows SDK header that
// MinGW does not have; compat/ supplies its one type there.
#include <objbase.h>
#include <windows.h>

#include "WebView2.h"
