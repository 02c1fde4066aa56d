#ifndef PELRPC_SERVER_H
#define PELRPC_SERVER_H

#include "pelrpc/connection_manager.h"

namespace pelrpc {

class service;

// A handler for connection_manager::bind that serves one service: it reads
// the request header and payload, calls the service's method and sends its
// answer back. Requests it cannot read are answered with the matching
// application error. The service must outlive the bound socket.
connection_manager::server_handler serve(service& target);

} // namespace pelrpc

#endif
