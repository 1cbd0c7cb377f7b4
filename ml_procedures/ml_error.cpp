#include "ml_procedures/ml_error.h"

namespace lumivale::ml_procedures {

using cypher::ValueKind;

namespace {

std::string quoted(std::string_view before, std::string_view name, std::string_view after) {
  std::string text;
  text.reserve(before.size() + name.size() + after.size());
  text.append(before).append(name).append(after);
  return text;
}

}  // namespace

MlError MlError::procedure_not_found(std::string_view name) {
  return {Kind::ProcedureNotFound,
          quoted("ProcedureNotFound: ML procedure ", name, " is not registered")};
}

MlError MlError::missing_argument(std::string_view name) {
  return {Kind::MissingArgument, quoted("missing required argument '", name, "'")};
}

MlError MlError::wrong_type(std::string_view name, std::string_view expected,
                            std::string_view got) {
  std::string text = quoted("argument '", name, "' has wrong type: expected ");
  text.append(expected).append(", got ").append(got);
  return {Kind::WrongType, std::move(text)};
}

MlError MlError::pipeline_exists(std::string_view name) {
  return {Kind::PipelineExists, quoted("pipeline '", name, "' already exists")};
}

MlError MlError::pipeline_not_found(std::string_view name) {
  return {Kind::PipelineNotFound, quoted("pipeline '", name, "' not found")};
}

MlError MlError::not_owner(std::string_view what, std::string_view name) {
  return {Kind::NotOwner,
          std::string(what) + " '" + std::string(name) + "' belongs to another user"};
}

MlError MlError::owner_gone(std::string_view user, std::string_view what) {
  return {Kind::NotOwner, "the user '" + std::string(user) + "' who started it no longer exists; " +
                              std::string(what)};
}

MlError MlError::model_not_found(std::string_view name) {
  return {Kind::ModelNotFound, quoted("model '", name, "' not found in session catalog")};
}

MlError MlError::job_not_found(std::string_view id) {
  return {Kind::JobNotFound, quoted("training job '", id, "' not found")};
}

MlError MlError::training_failed(std::string_view message) {
  return {Kind::TrainingFailed, quoted("training failed: ", message, "")};
}

MlError MlError::prediction_failed(std::string_view message) {
  return {Kind::PredictionFailed, quoted("prediction failed: ", message, "")};
}

MlError MlError::invalid_setting(std::string_view text) {
  return {Kind::InvalidSetting, std::string(text)};
}

std::string_view value_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null:
      return "NULL";
    case ValueKind::Bool:
      return "BOOLEAN";
    case ValueKind::Integer:
      return "INTEGER";
    case ValueKind::Float:
      return "FLOAT";
    case ValueKind::String:
      return "STRING";
    case ValueKind::List:
      return "LIST";
    case ValueKind::Map:
      return "MAP";
    case ValueKind::Node:
    case ValueKind::NodeRef:
      return "NODE";
    case ValueKind::Edge:
    case ValueKind::EdgeRef:
      return "RELATIONSHIP";
    case ValueKind::Path:
      return "PATH";
    case ValueKind::Bytes:
      return "BYTEARRAY";
    case ValueKind::Date:
      return "DATE";
    case ValueKind::LocalTime:
      return "LOCAL_TIME";
    case ValueKind::Time:
      return "TIME";
    case ValueKind::LocalDateTime:
      return "LOCAL_DATE_TIME";
    case ValueKind::DateTime:
      return "DATE_TIME";
    case ValueKind::Duration:
      return "DURATION";
  }
  return "NULL";
}

}  // namespace lumivale::ml_procedures
