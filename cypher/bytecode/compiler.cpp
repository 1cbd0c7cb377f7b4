// The bytecode compiler: post-order code, all-or-nothing, with the stack depth and every 16-bit
// operand checked so that a compiled program can never overrun the machine's stack or tables.
#include <algorithm>

#include "cypher/ast/engine_functions.h"
#include "cypher/bytecode/program.h"
#include "cypher/eval/eval_expr.h"

namespace lumivale::cypher::bytecode {
namespace {

// The index of `name` in a deduplicated name table, appended when new; none when full.
std::optional<std::uint16_t> intern(std::vector<std::string>& table, std::string_view name) {
  auto it = std::find(table.begin(), table.end(), name);
  if (it != table.end()) return static_cast<std::uint16_t>(it - table.begin());
  if (table.size() >= kMaxTableEntries) return std::nullopt;
  table.emplace_back(name);
  return static_cast<std::uint16_t>(table.size() - 1);
}

}  // namespace

class Compiler {
 public:
  Compiler(Program& program, const frame::FrameLayout& layout)
      : program_(program), layout_(layout) {}

  bool compile(const ast::Expr& e) {
    using K = ast::Expr::Kind;
    switch (e.kind()) {
      case K::Literal:
        return load_constant(eval::literal_value(*e.as<ast::Literal>()));
      case K::Variable:
        return load_slot(e.as<ast::Variable>()->name);
      case K::Parameter: {
        auto index = intern(program_.param_names_, e.as<ast::Parameter>()->name);
        program_.param_hints_.resize(program_.param_names_.size());
        return index && push(Opcode::LoadParam, *index);
      }
      case K::Property: {
        const auto& p = *e.as<ast::Property>();
        const auto* var = p.object->as<ast::Variable>();
        if (var == nullptr || !load_slot(var->name)) return false;
        auto key = program_.key_index(p.key);
        return key && emit(Opcode::GetProperty, *key);
      }
      case K::BinaryOp:
        return binary(*e.as<ast::BinaryOp>());
      case K::BinaryChain:
        return chain(*e.as<ast::BinaryChain>());
      case K::UnaryOp: {
        const auto& u = *e.as<ast::UnaryOp>();
        if (u.op == ast::UnaryOperator::Not) {
          if (auto fused = not_in_strings(*u.operand)) return *fused;
          return compile(*u.operand) && emit(Opcode::Not);
        }
        return compile(*u.operand) && emit(Opcode::Neg);
      }
      case K::Comparison: {
        const auto& c = *e.as<ast::Comparison>();
        if (c.chain.size() != 1) return false;
        const auto op = static_cast<std::uint16_t>(4 + static_cast<int>(c.chain[0].first));
        return compile(*c.first) && compile(c.chain[0].second) && pop_emit(static_cast<Opcode>(op));
      }
      case K::ListLiteral: {
        CypherValue::List items;
        for (const auto& element : e.as<ast::ListLiteral>()->elements) {
          const auto* lit = element.as<ast::Literal>();
          if (lit == nullptr) return false;
          items.push_back(eval::literal_value(*lit));
        }
        return load_constant(CypherValue::list(std::move(items)));
      }
      case K::In: {
        const auto& in = *e.as<ast::In>();
        return compile(*in.element) && compile(*in.list) && pop_emit(Opcode::In);
      }
      case K::FunctionCall:
        return label_test(*e.as<ast::FunctionCall>());
      case K::IsNull:
        return compile(*e.as<ast::IsNull>()->operand) && emit(Opcode::IsNull);
      case K::IsNotNull:
        return compile(*e.as<ast::IsNotNull>()->operand) && emit(Opcode::IsNotNull);
      case K::StringOp: {
        const auto& s = *e.as<ast::StringOp>();
        Opcode op;
        switch (s.op) {
          case ast::StringOperator::StartsWith:
            op = Opcode::StartsWith;
            break;
          case ast::StringOperator::EndsWith:
            op = Opcode::EndsWith;
            break;
          case ast::StringOperator::Contains:
            op = Opcode::Contains;
            break;
          default:
            return false;
        }
        return compile(*s.left) && compile(*s.right) && pop_emit(op);
      }
      default:
        return false;
    }
  }

 private:
  bool binary(const ast::BinaryOp& b) {
    return compiled_operator(b.op) && compile(*b.left) && link(b.op, *b.right);
  }

  // The BinaryOp tree the chain stands for: each link's code follows the value so far.
  bool chain(const ast::BinaryChain& c) {
    for (const auto& [op, operand] : c.rest) {
      if (!compiled_operator(op)) return false;
    }
    if (!compile(*c.first)) return false;
    for (const auto& [op, operand] : c.rest) {
      if (!link(op, operand)) return false;
    }
    return true;
  }

  static bool compiled_operator(ast::BinaryOperator op) {
    return op <= ast::BinaryOperator::Mod || op == ast::BinaryOperator::And ||
           op == ast::BinaryOperator::Or;
  }

  // The code of `op` and its right operand, the left operand's value being on the stack.
  bool link(ast::BinaryOperator op, const ast::Expr& right) {
    using ast::BinaryOperator;
    switch (op) {
      case BinaryOperator::Add:
        return compile(right) && pop_emit(Opcode::Add);
      case BinaryOperator::Sub:
        return compile(right) && pop_emit(Opcode::Sub);
      case BinaryOperator::Mul:
        return compile(right) && pop_emit(Opcode::Mul);
      case BinaryOperator::Div:
        return compile(right) && pop_emit(Opcode::Div);
      case BinaryOperator::Mod:
        return compile(right) && pop_emit(Opcode::Mod);
      case BinaryOperator::And:
      case BinaryOperator::Or: {
        const bool is_and = op == BinaryOperator::And;
        const std::size_t jump = program_.instructions_.size();
        if (!emit(is_and ? Opcode::JumpIfFalse : Opcode::JumpIfTrue)) return false;
        if (!compile(right) || !pop_emit(is_and ? Opcode::And : Opcode::Or)) return false;
        program_.instructions_[jump].a = static_cast<std::uint16_t>(program_.instructions_.size());
        return true;
      }
      default:
        return false;
    }
  }

  // NOT (v.key IN ['a', 'b', ...]) as one instruction; none when the shape does not apply.
  std::optional<bool> not_in_strings(const ast::Expr& operand) {
    const auto* in = operand.as<ast::In>();
    if (in == nullptr) return std::nullopt;
    const auto* prop = in->element->as<ast::Property>();
    const auto* list = in->list->as<ast::ListLiteral>();
    if (prop == nullptr || list == nullptr) return std::nullopt;
    const auto* var = prop->object->as<ast::Variable>();
    if (var == nullptr) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : list->elements) {
      const auto* lit = element.as<ast::Literal>();
      if (lit == nullptr || lit->kind() != ast::Literal::Kind::String) return std::nullopt;
      strings.push_back(std::get<std::string>(lit->value));
    }
    auto slot = layout_.slot_of(var->name);
    if (!slot || *slot >= kMaxTableEntries) return std::nullopt;
    auto key = program_.key_index(prop->key);
    if (!key || program_.string_lists_.size() >= kMaxTableEntries) return false;
    const auto list_index = static_cast<std::uint16_t>(program_.string_lists_.size());
    program_.string_lists_.push_back(std::move(strings));
    return push(Opcode::NotInStrings, static_cast<std::uint16_t>(*slot), *key, list_index);
  }

  // The engine's label test of a variable against a constant label; other calls are refused.
  bool label_test(const ast::FunctionCall& call) {
    if (call.name != ast::kHasLabelFunction || call.args.size() != 2) return false;
    const auto* var = call.args[0].as<ast::Variable>();
    const auto* label = call.args[1].as<ast::Literal>();
    if (var == nullptr || label == nullptr || label->kind() != ast::Literal::Kind::String) {
      return false;
    }
    auto slot = layout_.slot_of(var->name);
    if (!slot || *slot >= kMaxTableEntries) return false;
    auto name = intern(program_.label_names_, std::get<std::string>(label->value));
    if (!name) return false;
    program_.label_hints_.resize(program_.label_names_.size());
    return push(Opcode::HasLabel, static_cast<std::uint16_t>(*slot), *name);
  }

  bool load_slot(const std::string& name) {
    auto slot = layout_.slot_of(name);
    if (!slot || *slot >= kMaxTableEntries) return false;
    return push(Opcode::LoadSlot, static_cast<std::uint16_t>(*slot));
  }

  bool load_constant(CypherValue value) {
    if (program_.constants_.size() >= kMaxTableEntries) return false;
    program_.constants_.push_back(std::move(value));
    return push(Opcode::LoadConst, static_cast<std::uint16_t>(program_.constants_.size() - 1));
  }

  // An instruction that leaves the stack depth as it is.
  bool emit(Opcode op, std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0) {
    if (program_.instructions_.size() >= kMaxInstructions) return false;
    program_.instructions_.push_back({static_cast<std::uint16_t>(op), a, b, c});
    return true;
  }
  // An instruction that pushes one value.
  bool push(Opcode op, std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0) {
    if (depth_ >= kStackDepth) return false;
    ++depth_;
    return emit(op, a, b, c);
  }
  // An instruction that replaces two values by one.
  bool pop_emit(Opcode op) {
    --depth_;
    return emit(op);
  }

  Program& program_;
  const frame::FrameLayout& layout_;
  std::size_t depth_ = 0;
};

std::optional<std::uint16_t> Program::key_index(std::string_view name) {
  return intern(key_names_, name);
}

std::optional<Program> Program::compile(const ast::Expr& expr, const frame::FrameLayout& layout) {
  Program program;
  Compiler compiler(program, layout);
  if (!compiler.compile(expr)) return std::nullopt;
  return program;
}

}  // namespace lumivale::cypher::bytecode
