// Copyright 2026 The Scriva Importer Authors.
#include "service/service_delegate.h"

#include <memory>

#include "service/interface.h"
#include "service/scriva_importer.h"

namespace scriva::service {

bool ServiceDelegate::shouldAcceptNewConnection(platform::ipc::Listener& /*listener*/,
                                                platform::ipc::Connection& newConnection) {
  // Each connection gets its own freshly made ScrivaImporter wrapped in ExportedImporter, so no
  // reader or converter state is shared between connections; resume comes only after interface and
  // object are set.
  newConnection.setExportedInterface(importerInterface());
  newConnection.setExportedObject(
      std::make_shared<ExportedImporter>(std::make_shared<ScrivaImporter>()));
  newConnection.resume();
  return true;
}

}  // namespace scriva::service
