#include "ml_procedures/model_owner.h"

#include "cypher/session/admin_check.h"
#include "ml_procedures/ml_error.h"

namespace lumivale::ml_procedures {

ModelOwner statement_model_owner() {
  const cypher::session::Principal caller = cypher::session::statement_principal();
  return ModelOwner{caller.user, caller.by_api_key};
}

bool caller_may_change_model(const ModelEntry& model) {
  if (!model.owner) return cypher::session::caller_may_administer();
  cypher::session::Principal owner(model.owner->user);
  owner.by_api_key = model.owner->by_api_key;
  return cypher::session::caller_may_change(owner);
}

void check_may_change_model(const ModelEntry& model, std::string_view name) {
  if (!caller_may_change_model(model)) throw MlError::not_owner("model", name);
}

void check_may_replace_model(const ModelEntry& model, std::string_view name,
                             const ModelOwner& caller, bool caller_administers) {
  if (caller_administers || (model.owner && *model.owner == caller)) return;
  throw MlError::not_owner("model", name);
}

}  // namespace lumivale::ml_procedures
