#pragma once
#include "http/request.h"

namespace pagewick::gateway {

// Whether a request asks for a debugger, as Xdebug's own triggers say: the XDEBUG_SESSION
// cookie, or XDEBUG_SESSION_START or XDEBUG_TRIGGER in the query, in a form body held in
// memory, or as a cookie. XDEBUG_SESSION_STOP asks for none.
bool asksForDebugger(const http::Request& request);

}  // namespace pagewick::gateway
