// Who may change a stored model: the caller who trained it or an administrator. A model read from
// a file that recorded no owner is changed by an administrator only. Predicting with a model,
// exporting and listing it stay open to everyone.
#pragma once

#include <string_view>

#include "ml_procedures/model_file.h"

namespace lumivale::ml_procedures {

using ModelOwner = ml::ModelOwner;

// The running statement's caller as the owner of what it trains.
ModelOwner statement_model_owner();

// Whether the running statement's caller may replace, change or drop `model`.
bool caller_may_change_model(const ModelEntry& model);

// Throws MlError::not_owner("model", name) unless the running statement's caller may change
// `model`.
void check_may_change_model(const ModelEntry& model, std::string_view name);

// The same decision away from the statement (a training job storing its model on its own
// thread): `caller` replaces `model` when it owns it or, as `caller_administers` recorded when the
// job was started, may administer.
void check_may_replace_model(const ModelEntry& model, std::string_view name,
                             const ModelOwner& caller, bool caller_administers);

}  // namespace lumivale::ml_procedures
