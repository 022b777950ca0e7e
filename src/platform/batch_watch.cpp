/*
 * Holds one process-wide watch pointer; installing one returns the watch it replaced, so a caller
 * can restore it.
 */
#include "platform/batch_watch.h"

namespace torva::platform {
namespace {
BatchWatch* installed = nullptr;
}  // namespace

BatchWatch* InstallBatchWatch(BatchWatch* watch) {
  BatchWatch* previous = installed;
  installed = watch;
  return previous;
}

BatchWatch* CurrentBatchWatch() { return installed; }

}  // namespace torva::platform
