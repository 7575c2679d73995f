#pragma once
#include "http/request.h"

namespace pagewick::gateway {

// Whether a request asks for a debugger, as Xdebug's own triggers say: XDEBUG_TRIGGER,
// XDEBUG_SESSION or XDEBUG_SESSION_START in the query, in a form body held in memory, or as
// a cookie. XDEBUG_SESSION_STOP asks for none.
bool asksForDebugger(const http::Request& request);

}  // namespace pagewick::gateway
