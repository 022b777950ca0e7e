#include "app/data_module.h"

#include "platform/platform.h"

namespace torva {

TfmDataM* fmDataM = nullptr;

TfmDataM::TfmDataM() : srv_connection_(platform::Db().CreateConnection()) {
  srv_connection_->SetLoginPrompt(false);
  DataModuleCreate();
  fmDataM = this;
}

TfmDataM::~TfmDataM() {
  if (fmDataM == this) fmDataM = nullptr;
  DataModuleDestroy();
  // Destroying the connection closes it.
  srv_connection_.reset();
}

void TfmDataM::DataModuleCreate() {
  srv_connection_->SetConnected(false);
  // Whatever the module was designed with, the gate sets the whole string.
  srv_connection_->SetConnectionString(u"");
  dispatcher_ = std::make_unique<LanguageDispatcher>();
  for (const std::u16string& language : SuiteLanguages()) dispatcher_->LangNames.push_back(language);
  dispatcher_->ActiveLanguage = kActiveLanguage;
}

void TfmDataM::DataModuleDestroy() { dispatcher_.reset(); }

}  // namespace torva
