/*
 * Turns a filter expression into a flat automaton and runs it over row names. A recursive parser
 * builds a tree of nodes and appends the byte sets it meets to the filter's own list, which nodes
 * and steps refer to by index. The compiler then walks the tree and appends steps, with one match
 * step at the end, and matching carries the set of live steps along the name. A refusal in either
 * phase is thrown and becomes the error text in parse. A filter without steps accepts any name
 * before negation, and an exact name bypasses the automaton.
 */
#include "bench/rows/row_filter.h"

#include <cctype>
#include <utility>

namespace vorn::bench {
namespace {

constexpr std::size_t kBytes = 256;
constexpr int kMostRepeats = 255;  // RE_DUP_MAX, the largest bound POSIX promises
constexpr int kDecimal = 10;
constexpr std::string_view kSpecial = "^.[$()|*+?{\\";
constexpr std::string_view kEscapable = "^.[$()|*+?{\\]}";
constexpr std::string_view kQuantifiers = "*+?{";
constexpr std::string_view kRefused = "is no regular expression (POSIX extended): ";

using ByteSet = std::bitset<kBytes>;
using Step = RowFilter::Step;

// The parsed expression: a byte of a set, an anchor, a sequence, a choice or a repeat.
struct Node {
  enum class Kind { set, line_start, line_end, sequence, choice, repeat };
  explicit Node(Kind kind_, std::size_t set_ = 0) : kind(kind_), set(set_) {}
  Kind kind;
  std::size_t set;
  // A repeat holds exactly one part and a choice two or more, while a sequence may be empty and
  // then matches the empty string.
  std::vector<Node> parts;
  int least = 0;
  int most = 0;  // below 0: no limit
};

// Why the filter is refused; thrown inside the parser and the compiler only.
struct Refusal {
  std::string why;
};

// The named classes of a bracket expression, as the C locale has them.
struct NamedClass {
  std::string_view name;
  int (*is)(int);
};
constexpr NamedClass kClasses[] = {
    {"alnum", std::isalnum}, {"alpha", std::isalpha}, {"blank", std::isblank}, {"cntrl", std::iscntrl},
    {"digit", std::isdigit}, {"graph", std::isgraph}, {"lower", std::islower}, {"print", std::isprint},
    {"punct", std::ispunct}, {"space", std::isspace}, {"upper", std::isupper}, {"xdigit", std::isxdigit},
};

// Recursive descent, loosest binding first: choice, sequence, then an atom with its quantifier.
// All methods share the cursor at_ and move it past what they consume.
class Parser {
 public:
  Parser(std::string_view text, std::vector<ByteSet>& sets) : text_(text), sets_(sets) {}

  Node whole() {
    Node node = choice(0);
    // choice stops only at the end or at a ')', and at depth 0 no group is open to take that one.
    if (at_ < text_.size()) throw Refusal{"a ) without its ("};
    return node;
  }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }

  Node choice(int depth) {
    Node node(Node::Kind::choice);
    node.parts.push_back(sequence(depth));
    while (more() && peek() == '|') {
      ++at_;
      node.parts.push_back(sequence(depth));
    }
    return node.parts.size() == 1 ? std::move(node.parts.front()) : node;
  }

  Node sequence(int depth) {
    Node node(Node::Kind::sequence);
    // Stopping at once is allowed: "a|" gets an empty second branch, which matches anywhere.
    while (more() && peek() != '|' && peek() != ')') {
      Node item = atom(depth);
      if (more() && kQuantifiers.find(peek()) != std::string_view::npos) item = quantified(std::move(item));
      node.parts.push_back(std::move(item));
    }
    return node;
  }

  Node atom(int depth) {
    const char c = text_[at_++];
    if (c == '(') {
      // Checked before recursing: the outermost group is entered at depth 0, so 32 nested groups
      // pass and the 33rd is refused.
      if (depth + 1 > kMostFilterNesting) {
        throw Refusal{"groups nest more than " + std::to_string(kMostFilterNesting) + " deep"};
      }
      Node inner = choice(depth + 1);
      if (!more() || peek() != ')') throw Refusal{"a ( without its )"};
      ++at_;
      return inner;
    }
    if (c == '^') return Node(Node::Kind::line_start);
    if (c == '$') return Node(Node::Kind::line_end);
    // sequence hands a quantifier after an atom to quantified, so one seen here starts a branch or
    // a group, as in "*a" or "(+)".
    if (kQuantifiers.find(c) != std::string_view::npos) throw Refusal{std::string(1, c) + " has nothing to repeat"};
    if (c == '[') return set_node(bracket());
    ByteSet set;
    if (c == '.') {
      // A dot takes all 256 byte values, the newline included.
      set.set();
    } else if (c == '\\') {
      if (!more() || kEscapable.find(peek()) == std::string_view::npos) {
        throw Refusal{"a backslash escapes only one of " + std::string(kEscapable)};
      }
      set.set(static_cast<unsigned char>(text_[at_++]));
    } else {
      set.set(static_cast<unsigned char>(c));
    }
    return set_node(set);
  }

  Node set_node(const ByteSet& set) {
    // The index stays valid as the list grows, and copies of a repeated node share it: "a{3}"
    // makes three steps but one set.
    sets_.push_back(set);
    return Node(Node::Kind::set, sets_.size() - 1);
  }

  Node quantified(Node item) {
    Node node(Node::Kind::repeat);
    const char c = text_[at_++];
    node.least = c == '+' ? 1 : 0;
    // This gives 0 to no limit for '*', 1 to no limit for '+' and 0 to 1 for '?'; for '{' bound
    // overwrites both numbers.
    node.most = c == '?' ? 1 : -1;
    if (c == '{') bound(node);
    // Hence "a*?" is an error here, not a lazy repeat.
    if (more() && kQuantifiers.find(peek()) != std::string_view::npos) throw Refusal{"two repeats in a row"};
    node.parts.push_back(std::move(item));
    return node;
  }

  // {n}, {n,} or {n,m}, after its '{'.
  void bound(Node& node) {
    const std::string form = "a bound is {n}, {n,} or {n,m} with n <= m <= " + std::to_string(kMostRepeats);
    const std::optional<int> least = count();
    if (!least) throw Refusal{form};
    node.least = *least;
    // Without a comma the bound is exact: {3} runs from 3 to 3.
    node.most = *least;
    if (more() && peek() == ',') {
      ++at_;
      node.most = more() && std::isdigit(static_cast<unsigned char>(peek())) != 0 ? count().value_or(-1) : -1;
    }
    if (!more() || peek() != '}' || (node.most >= 0 && node.most < node.least)) throw Refusal{form};
    ++at_;
  }

  std::optional<int> count() {
    int value = 0;
    const std::size_t start = at_;
    // The loop stops once the value passes the limit, so it never exceeds 255 * 10 + 9 = 2559 and
    // cannot overflow, however many digits follow.
    while (more() && std::isdigit(static_cast<unsigned char>(peek())) != 0 && value <= kMostRepeats) {
      value = value * kDecimal + (text_[at_++] - '0');
    }
    if (at_ == start || value > kMostRepeats) return std::nullopt;
    return value;
  }

  // A bracket expression after its '[': bytes, ranges and classes, negated by a leading '^'.
  ByteSet bracket() {
    ByteSet set;
    const bool negated = more() && peek() == '^';
    if (negated) ++at_;
    for (bool first = true;; first = false) {
      if (!more()) throw Refusal{"a [ without its ]"};
      // A ']' in first place, also after '^', is an ordinary member: "[]a]" holds ']' and 'a'.
      if (peek() == ']' && !first) {
        ++at_;
        break;
      }
      if (peek() == '[' && at_ + 1 < text_.size() && std::string_view(":=.").find(text_[at_ + 1]) != std::string_view::npos) {
        set |= bracket_class();
        continue;
      }
      const auto low = static_cast<unsigned char>(text_[at_++]);
      auto high = low;
      // A '-' right before the closing ']' starts no range, so "[a-]" holds 'a' and '-'.
      if (at_ + 1 < text_.size() && peek() == '-' && text_[at_ + 1] != ']') {
        high = static_cast<unsigned char>(text_[at_ + 1]);
        at_ += 2;
        if (high < low) throw Refusal{"the range " + std::string(1, char(low)) + "-" + std::string(1, char(high)) + " runs backwards"};
      }
      // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and never end
      // a range that reaches 255.
      for (unsigned byte = low; byte <= high; ++byte) set.set(byte);
    }
    // The complement covers all 256 values, so "[^a]" also takes bytes that are not printable.
    return negated ? ~set : set;
  }

  // [:name:], [=c=] or [.c.], from its '['.
  ByteSet bracket_class() {
    const char kind = text_[at_ + 1];
    const std::string close = std::string(1, kind) + "]";
    const std::size_t end = text_.find(close, at_ + 2);
    if (end == std::string_view::npos) throw Refusal{"a [" + std::string(1, kind) + " without its " + close};
    const std::string_view inside = text_.substr(at_ + 2, end - at_ - 2);
    at_ = end + close.size();
    ByteSet set;
    if (kind != ':') {
      if (inside.size() != 1) throw Refusal{"a collating element is one character"};
      set.set(static_cast<unsigned char>(inside.front()));
      return set;
    }
    for (const NamedClass& named : kClasses) {
      if (named.name != inside) continue;
      // The classifiers accept an int in the range of unsigned char, which 0 to 255 keeps to.
      for (unsigned byte = 0; byte < kBytes; ++byte) set.set(byte, named.is(static_cast<int>(byte)) != 0);
      return set;
    }
    throw Refusal{"no class [:" + std::string(inside) + ":]"};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<ByteSet>& sets_;
};

// Thompson's construction: each node's steps in turn, a fork continuing at the next step and at `to`.
class Compiler {
 public:
  explicit Compiler(std::vector<Step>& steps) : steps_(steps) {}

  void emit(const Node& node) {
    switch (node.kind) {
      case Node::Kind::set:
        add({Step::Kind::byte, 0, node.set});
        break;
      case Node::Kind::line_start:
        add({Step::Kind::line_start});
        break;
      case Node::Kind::line_end:
        add({Step::Kind::line_end});
        break;
      case Node::Kind::sequence:
        for (const Node& part : node.parts) emit(part);
        break;
      case Node::Kind::choice:
        emit_choice(node.parts);
        break;
      case Node::Kind::repeat:
        emit_repeat(node.parts.front(), node.least, node.most);
        break;
    }
  }

  // Returns the step's index so that its target can be filled in later; an index survives the
  // vector's growth where a reference would not. The limit is checked per step, so
  // "(a{255}){255}", which would need 65025, is refused partway.
  std::size_t add(Step step) {
    if (steps_.size() >= kMostFilterSteps) {
      throw Refusal{"it makes more than " + std::to_string(kMostFilterSteps) + " steps to match, its repeats spelled out"};
    }
    steps_.push_back(step);
    return steps_.size() - 1;
  }

 private:
  void emit_choice(const std::vector<Node>& parts) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      // For "a|b" the steps are 0 fork to 3, 1 a, 2 jump to 4, 3 b. Targets are patched once the
      // code they skip has been emitted.
      const std::size_t fork = add({Step::Kind::fork});
      emit(parts[i]);
      ends.push_back(add({Step::Kind::jump}));
      steps_[fork].to = steps_.size();
    }
    emit(parts.back());
    for (std::size_t end : ends) steps_[end].to = steps_.size();
  }

  void emit_repeat(const Node& part, int least, int most) {
    for (int i = 0; i < least; ++i) emit(part);
    if (most < 0) {
      // "a+" becomes 0 a, 1 fork to 4, 2 a, 3 jump to 1: the fork either enters another round or
      // leaves.
      const std::size_t loop = add({Step::Kind::fork});
      emit(part);
      add({Step::Kind::jump, loop});
      steps_[loop].to = steps_.size();
      return;
    }
    std::vector<std::size_t> skips;
    for (int i = least; i < most; ++i) {
      // Each optional copy can leave straight for the end: "a{1,3}" becomes 0 a, 1 fork to 5, 2 a,
      // 3 fork to 5, 4 a.
      skips.push_back(add({Step::Kind::fork}));
      emit(part);
    }
    for (std::size_t skip : skips) steps_[skip].to = steps_.size();
  }

  std::vector<Step>& steps_;
};

}  // namespace

std::optional<RowFilter> RowFilter::parse(std::string_view text, std::string& error) {
  RowFilter filter;
  filter.negated_ = text.starts_with('-');
  const std::string_view expression = filter.negated_ ? text.substr(1) : text;
  // Returns with no steps, so "all" selects every name and "-all" none.
  if (expression == "all") return filter;  // Google Benchmark's word for every row
  try {
    const Node whole = Parser(expression, filter.sets_).whole();
    Compiler compiler(filter.steps_);
    compiler.emit(whole);
    // Must come last: forks and jumps that leave the expression point one past its final step,
    // which is this one.
    compiler.add({Step::Kind::match});
  } catch (const Refusal& refusal) {
    error = std::string(kRefused) + refusal.why;
    return std::nullopt;
  }
  return filter;
}

RowFilter RowFilter::exactly(std::string name) {
  RowFilter filter;
  filter.exact_ = std::move(name);
  return filter;
}

bool RowFilter::selects(std::string_view name) const {
  // An exact name is compared whole and ignores negation.
  if (exact_) return name == *exact_;
  return (steps_.empty() || matches(name)) != negated_;
}

// Every position's start at once: the steps alive after each byte, each at most once, so that no
// filter takes longer than the name's length times its steps.
bool RowFilter::matches(std::string_view name) const {
  std::vector<std::size_t> alive;
  std::vector<std::size_t> next;
  std::vector<std::size_t> pending;
  std::vector<std::size_t> added(steps_.size(), 0);  // the position + 1 each step was last added at
  auto add = [&](std::vector<std::size_t>& list, std::size_t start, std::size_t position) {
    // An explicit stack follows forks, jumps and anchors without consuming a byte, so only byte
    // steps end up in the list.
    pending.assign(1, start);
    while (!pending.empty()) {
      const std::size_t at = pending.back();
      pending.pop_back();
      // Besides avoiding duplicates this ends empty loops: in "(a*)*" the jumps lead back to forks
      // already visited at this position.
      if (added[at] == position + 1) continue;
      added[at] = position + 1;
      const Step& step = steps_[at];
      switch (step.kind) {
        case Step::Kind::byte:
          list.push_back(at);
          break;
        case Step::Kind::fork:
          pending.push_back(step.to);
          pending.push_back(at + 1);
          break;
        case Step::Kind::jump:
          pending.push_back(step.to);
          break;
        case Step::Kind::line_start:
          // Elsewhere the path simply dies here; the other live steps go on.
          if (position == 0) pending.push_back(at + 1);
          break;
        case Step::Kind::line_end:
          if (position == name.size()) pending.push_back(at + 1);
          break;
        case Step::Kind::match:
          return true;
      }
    }
    return false;
  };
  for (std::size_t position = 0;; ++position) {
    // Starting again at step 0 on every position lets a match begin anywhere in the name. It runs
    // before the end test, so "$" and empty matches still succeed after the last byte.
    if (add(alive, 0, position)) return true;
    if (position == name.size()) return false;
    next.clear();
    const auto byte = static_cast<unsigned char>(name[position]);
    for (std::size_t at : alive) {
      // The position + 1 mark is the one the next round's start uses, so steps reached both ways
      // are listed once.
      if (sets_[steps_[at].set][byte] && add(next, at + 1, position + 1)) return true;
    }
    std::swap(alive, next);
  }
}

}  // namespace vorn::bench
