// Copyright 2026 The Scriva Importer Authors.
//
// The service's listener delegate: what the listener asks of the service
// for each new connection. Called on the listener's thread; keeps no state.
#pragma once

#include "platform/ipc/connection.h"

namespace scriva::service {

// Accepts every connection and gives each its own interface description and
// its own ScrivaImporter (with its own reader and converter). Stateless, so
// it needs no lock.
class ServiceDelegate : public platform::ipc::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 platform::ipc::Connection& newConnection) override;
};

}  // namespace scriva::service
