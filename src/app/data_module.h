#pragma once
// The process-wide data module: the server connection and the language
// dispatcher the windows refer to.

#include <memory>

#include "app/languages.h"
#include "platform/database.h"

namespace torva {

class TfmDataM {
 public:
  // Creates the connection (never prompting for a login), runs
  // DataModuleCreate and becomes fmDataM until it is destroyed.
  TfmDataM();
  ~TfmDataM();
  TfmDataM(const TfmDataM&) = delete;
  TfmDataM& operator=(const TfmDataM&) = delete;

  void DataModuleCreate();
  void DataModuleDestroy();

  platform::DbConnection& SrvConnection() { return *srv_connection_; }
  const LanguageDispatcher* siLangDispatcher1() const { return dispatcher_.get(); }

 private:
  std::unique_ptr<platform::DbConnection> srv_connection_;
  std::unique_ptr<LanguageDispatcher> dispatcher_;
};

// The data module while the program runs; nullptr before and after.
extern TfmDataM* fmDataM;

}  // namespace torva
