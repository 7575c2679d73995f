#pragma once

namespace pagewick::http {

// Lets the peer read the whole answer before the socket goes. Closing with unread input
// (a refused body, a request cut short) would reset the connection and could discard the
// end of the answer, so what still comes is read and dropped, for at most two seconds.
// When the request was read whole and nothing more waits, or the client has closed its side
// already, it returns at once. The socket stays the caller's to close.
void drainBeforeClose(int socket, bool requestReadWhole);

}  // namespace pagewick::http
