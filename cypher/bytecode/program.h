// Program: a hot predicate compiled into flat bytecode for an eight-entry stack machine. The
// compiler knows a subset of expression forms and gives up on everything else (the caller then
// uses the tree walker); a compiled program answers every row with exactly the value or the
// error that eval_expr gives for the same expression.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::bytecode {

// Opcode numbers are fixed; the comparison opcodes are 4 + the comparison operator's number.
enum class Opcode : std::uint16_t {
  LoadSlot = 0,     // a = slot
  LoadConst = 1,    // a = constant
  LoadParam = 2,    // a = parameter name
  GetProperty = 3,  // a = key name
  Eq = 4,
  Neq = 5,
  Lt = 6,
  Lte = 7,
  Gt = 8,
  Gte = 9,
  And = 10,
  Or = 11,
  Not = 12,
  IsNull = 13,
  IsNotNull = 14,
  Add = 15,
  Sub = 16,
  Mul = 17,
  Div = 18,
  Mod = 19,
  Neg = 20,
  StartsWith = 21,
  EndsWith = 22,
  Contains = 23,
  In = 24,
  JumpIfFalse = 25,   // a = target
  JumpIfTrue = 26,    // a = target
  NotInStrings = 27,  // a = slot, b = key name, c = string list
  HasLabel = 28,      // a = slot, b = label name
};

// Four 16-bit words; unused operands are 0.
struct Instr {
  std::uint16_t opcode = 0;
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint16_t c = 0;
  Opcode op() const { return static_cast<Opcode>(opcode); }
  friend bool operator==(const Instr&, const Instr&) = default;
};
static_assert(sizeof(Instr) == 8);

enum class TriBool : std::uint8_t { False = 0, True = 1, Null = 2 };

// The machine's value stack; the compiler refuses expressions that would need more.
inline constexpr std::size_t kStackDepth = 8;
// Each table is addressed by a 16-bit word.
inline constexpr std::size_t kMaxTableEntries = 65536;
inline constexpr std::size_t kMaxInstructions = 65535;

// Integer properties of one node read ahead in bulk (GraphAccess::node_property_columns), one
// cell per entry of the program's key_names(): where present[k] is kPresentInt, ints[k] is the
// node's value of key k. Every other read goes to the graph as usual.
struct NodeColumns {
  std::uint64_t node = 0;
  const std::int64_t* ints = nullptr;
  const std::uint8_t* present = nullptr;
};

class Program {
 public:
  // The program of `expr` for rows of `layout`, or none when any part of it is outside the
  // compiled forms, would need more than kStackDepth stack entries, or overflows a table.
  static std::optional<Program> compile(const ast::Expr& expr, const frame::FrameLayout& layout);

  // The row passes: Bool(true) and non-null non-boolean values pass, null and false fail.
  // Throws the CypherError the tree walker throws for the same expression and row. Property
  // reads of `columns->node` take the integers read ahead there.
  bool eval(const frame::Row& row, const core::GraphAccess& graph,
            const NodeColumns* columns = nullptr) const;
  // The same, telling null from false.
  TriBool eval_ternary(const frame::Row& row, const core::GraphAccess& graph) const;
  // The final value itself (what the tree walker would return).
  CypherValue eval_value(const frame::Row& row, const core::GraphAccess& graph,
                         const NodeColumns* columns = nullptr) const;

  // The index of `name` in key_names, appended when new; none when the table is full.
  std::optional<std::uint16_t> key_index(std::string_view name);

  const std::vector<Instr>& instructions() const { return instructions_; }
  const std::vector<CypherValue>& constants() const { return constants_; }
  const std::vector<std::string>& key_names() const { return key_names_; }
  const std::vector<std::string>& param_names() const { return param_names_; }
  const std::vector<std::vector<std::string>>& string_lists() const { return string_lists_; }
  const std::vector<std::string>& label_names() const { return label_names_; }
  // Where the test of label name k remembers the label's id.
  const ast::EvalHint& label_hint(std::size_t k) const { return label_hints_[k]; }
  // Where the load of parameter k remembers the statement's value.
  const ast::EvalHint& param_hint(std::size_t k) const { return param_hints_[k]; }

 private:
  friend class Compiler;

  std::vector<Instr> instructions_;
  std::vector<CypherValue> constants_;
  std::vector<std::string> key_names_;
  std::vector<std::string> label_names_;
  std::vector<ast::EvalHint> label_hints_;  // one per label name
  std::vector<std::string> param_names_;
  std::vector<ast::EvalHint> param_hints_;  // one per parameter name
  std::vector<std::vector<std::string>> string_lists_;
};

}  // namespace lumivale::cypher::bytecode
