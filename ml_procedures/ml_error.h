// The error of every learning procedure and of the operations behind them. Procedures throw it;
// the learning family of the CALL operator turns it into the runtime error "ML procedure `<name>`
// failed: <text>", so the texts here never name the procedure themselves.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/cypher_value.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;
using cypher::ValueKind;

class MlError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    ProcedureNotFound,
    MissingArgument,
    WrongType,
    PipelineExists,
    PipelineNotFound,
    ModelNotFound,
    JobNotFound,
    TrainingFailed,
    PredictionFailed,
    InvalidSetting,
    NotOwner,
  };

  static MlError procedure_not_found(std::string_view name);
  static MlError missing_argument(std::string_view name);
  static MlError wrong_type(std::string_view name, std::string_view expected, std::string_view got);
  static MlError pipeline_exists(std::string_view name);
  static MlError pipeline_not_found(std::string_view name);
  static MlError model_not_found(std::string_view name);
  static MlError job_not_found(std::string_view id);
  static MlError training_failed(std::string_view message);
  static MlError prediction_failed(std::string_view message);
  // A setting whose value cannot be used, in a text that names the setting and the value.
  static MlError invalid_setting(std::string_view text);
  // "<what> '<name>' belongs to another user": a pipeline or model that only its owner or an
  // administrator may change.
  static MlError not_owner(std::string_view what, std::string_view name);
  // The caller was dropped while its statement ran: what it made (`what`, e.g. "pipeline 'p' is
  // not created") is not kept under a name somebody else may take next.
  static MlError owner_gone(std::string_view user, std::string_view what);

  Kind kind() const { return kind_; }
  // What the user reads after "ML procedure `<name>` failed: ".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  MlError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The kind of a value as the learning procedures' messages spell it: NULL, BOOLEAN, INTEGER,
// FLOAT, STRING, LIST, MAP, NODE, RELATIONSHIP, PATH, BYTEARRAY, DATE, LOCAL_TIME, TIME,
// LOCAL_DATE_TIME, DATE_TIME, DURATION (references read as what they refer to).
std::string_view value_kind_name(ValueKind kind);
inline std::string_view value_kind_name(const CypherValue& value) {
  return value_kind_name(value.kind());
}

}  // namespace lumivale::ml_procedures
