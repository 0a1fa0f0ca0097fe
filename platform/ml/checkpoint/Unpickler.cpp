/*
 * Runs a pickle stream as a small stack machine and leaves a flat vector of nodes that refer to
 * one another by index, together with the index of the root. Opcodes push, combine or pop node
 * indices on a value stack, marks bound groups of values, and a memo lets a node be used again by
 * number. Calls and object creation are matched by name and turned into plain nodes, so nothing
 * named in the stream is executed. Links are indices, not references, because the vector
 * reallocates as it grows. Errors throw with the source and the offset of the current opcode.
 */
#include "platform/ml/checkpoint/Unpickler.h"

#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "platform/ml/ModelError.h"

namespace quindle::platform::ml::checkpoint {

namespace {

using Kind = PickleNode::Kind;

// Full names as global() joins them, module and name with a dot between; reduce(), newObject() and
// persistent() compare against these same constants.
constexpr std::string_view kOrderedDict = "collections.OrderedDict";
constexpr std::string_view kRebuildTensor = "torch._utils._rebuild_tensor_v2";
constexpr std::string_view kFloatStorage = "torch.FloatStorage";
constexpr std::string_view kLongStorage = "torch.LongStorage";
constexpr std::string_view kTorchVersion = "torch.torch_version.TorchVersion";
// The diarizer's task module: its two enumerations, and the class describing the task, which the pickle
// only makes as a plain object whose state is read (any other class of the module is that one; nothing of
// a checkpoint ever runs).
constexpr std::string_view kTaskModule = "pyannote.audio.core.task.";
constexpr std::string_view kProblem = "pyannote.audio.core.task.Problem";
constexpr std::string_view kResolution = "pyannote.audio.core.task.Resolution";
// Python 3.11 pickles an enum member as getattr(EnumClass, "NAME").
constexpr std::string_view kGetattr2 = "__builtin__.getattr";
// The same function under its Python 3 module name. Python maps builtins to __builtin__ when it
// writes protocol 2 with import fixing on, so both spellings are accepted.
constexpr std::string_view kGetattr3 = "builtins.getattr";

// Being listed only lets a name onto the stack. What may be done with it is decided later:
// reduce() and newObject() refuse the names they have no case for, such as a call of
// torch.FloatStorage.
constexpr std::array<std::string_view, 9> kAllowed = {kOrderedDict, kRebuildTensor, kFloatStorage,
                                                      kLongStorage, kTorchVersion,  kProblem,
                                                      kResolution,  kGetattr2,      kGetattr3};

// One row for each member that getattr may name, with the integer that a direct call of the
// enumeration would carry.
struct EnumMember {
  std::string_view owner, name;
  std::int64_t value;
};
// Searched by owner and name together: getattr on Problem with "MONO_LABEL_CLASSIFICATION" gives
// an object holding the integer 1. A pair that is not listed is an error, not a default.
constexpr std::array<EnumMember, 7> kEnumMembers = {{{kProblem, "BINARY_CLASSIFICATION", 0},
                                                     {kProblem, "MONO_LABEL_CLASSIFICATION", 1},
                                                     {kProblem, "MULTI_LABEL_CLASSIFICATION", 2},
                                                     {kProblem, "REPRESENTATION", 3},
                                                     {kProblem, "REGRESSION", 4},
                                                     {kResolution, "FRAME", 1},
                                                     {kResolution, "CHUNK", 2}}};

// Adds the character when it is printable ASCII: 0x69 gives "0x69 'i'", while 0x95 gives just
// "0x95".
std::string opcodeText(unsigned char op) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "0x";
  s += kHex[op >> 4];
  s += kHex[op & 15];
  if (op >= 0x20 && op < 0x7f) s += std::string(" '") + static_cast<char>(op) + "'";
  return s;
}

}  // namespace

namespace {

// A class of the task module with a name of its own (no further dots) that is not one of its enumerations.
bool isTaskDescription(std::string_view name) {
  // The prefix ends in a dot, so a module whose name merely starts the same way does not match.
  if (!name.starts_with(kTaskModule) || name == kProblem || name == kResolution) return false;
  const std::string_view cls = name.substr(kTaskModule.size());
  return !cls.empty() && cls.find('.') == std::string_view::npos;
}

}  // namespace

bool isAllowedGlobal(std::string_view name) {
  for (std::string_view a : kAllowed)
    if (a == name) return true;
  return isTaskDescription(name);
}

namespace {

// Reads one stream once: position, stack, marks and memo start empty and are not reset, so each
// read makes its own Reader. The bytes, source, limits and node vector are borrowed and must
// outlive it.
class Reader {
 public:
  Reader(std::span<const std::byte> bytes, const std::string& source, const PickleLimits& limits,
         std::vector<PickleNode>& nodes)
      : bytes_(bytes), source_(source), limits_(limits), nodes_(nodes) {}

  // Loops until STOP, the only way out besides an exception, and returns the root's index in
  // nodes_. Each case consumes exactly its own operands, so the position is at an opcode again
  // when the loop comes round.
  std::size_t run() {
    for (;;) {
      // Recorded before the opcode is consumed, so an error in an operand or deep in a helper
      // still names the opcode's own offset.
      opcodeAt_ = pos_;
      const unsigned char op = byte();
      switch (op) {
        case 0x80:  // PROTO
          if (const unsigned v = byte(); v > 5) fail("protocol " + std::to_string(v) + " is not known");
          break;
        case '.': {  // STOP
          // The result is popped first; after that both stacks must be empty, so a value that was
          // pushed but never attached to anything is reported instead of being lost.
          const std::size_t result = pop();
          if (!stack_.empty() || !marks_.empty()) fail("the pickle stops with values left on its stack");
          return result;
        }
        case '(':  // MARK
          if (marks_.size() >= limits_.maxMarks) fail("more than " + std::to_string(limits_.maxMarks) + " open marks");
          // A mark is the stack height at this moment, not a value on the stack. With three values
          // below, it is 3, and popMark() later takes everything from index 3 up.
          marks_.push_back(stack_.size());
          break;
        // Empty containers are pushed before they are filled, so the stream can memoize one and
        // refer to it from its own contents. Code that walks the nodes must not assume a tree.
        case '}':
          push(make(Kind::dict));
          break;
        case ']':
          push(make(Kind::list));
          break;
        case ')':
          push(make(Kind::tuple));
          break;
        case 't': {
          const std::size_t t = make(Kind::tuple);
          nodes_[t].items = popMark();
          push(t);
          break;
        }
        case 0x85:
        case 0x86:
        case 0x87: {  // TUPLE1..3
          const std::size_t n = op - 0x84u;
          // Values below the innermost mark belong to an outer group, so the floor counts too:
          // with 5 values and a mark at 4, TUPLE2 needs a height of 6 and fails.
          if (stack_.size() < n + floor()) fail("TUPLE" + std::to_string(n) + " on a stack of fewer values");
          const std::size_t t = make(Kind::tuple);
          nodes_[t].items.assign(stack_.end() - static_cast<std::ptrdiff_t>(n), stack_.end());
          stack_.resize(stack_.size() - n);
          push(t);
          break;
        }
        case 'l': {
          const std::size_t l = make(Kind::list);
          nodes_[l].items = popMark();
          push(l);
          break;
        }
        case 'd': {
          std::vector<std::size_t> items = popMark();
          // Dict items alternate key and value, entry i at 2i and 2i + 1, so the count has to be
          // even. SETITEM and SETITEMS append in the same layout, and a repeated key simply adds
          // another pair.
          if (items.size() % 2 != 0) fail("DICT with an odd number of values");
          const std::size_t d = make(Kind::dict);
          nodes_[d].items = std::move(items);
          push(d);
          break;
        }
        case 'a': {  // APPEND
          const std::size_t v = pop();
          listAt(top()).items.push_back(v);
          break;
        }
        case 'e': {  // APPENDS
          std::vector<std::size_t> items = popMark();
          // The list is looked up only after popMark(): before that, top() would give the last of
          // the new values.
          PickleNode& l = listAt(top());
          l.items.insert(l.items.end(), items.begin(), items.end());
          break;
        }
        case 's': {  // SETITEM
          // The value was pushed after its key, so it comes off first; the pair is then stored key
          // first.
          const std::size_t v = pop();
          const std::size_t k = pop();
          PickleNode& d = dictAt(top());
          d.items.push_back(k);
          d.items.push_back(v);
          break;
        }
        case 'u': {  // SETITEMS
          std::vector<std::size_t> items = popMark();
          if (items.size() % 2 != 0) fail("SETITEMS with an odd number of values");
          PickleNode& d = dictAt(top());
          d.items.insert(d.items.end(), items.begin(), items.end());
          break;
        }
        case 'X':  // BINUNICODE
          pushText(Kind::string, u32());
          break;
        case 0x8c:  // SHORT_BINUNICODE
          pushText(Kind::string, byte());
          break;
        case 'B':  // BINBYTES
          pushText(Kind::bytes, u32());
          break;
        case 'C':  // SHORT_BINBYTES
          pushText(Kind::bytes, byte());
          break;
        case 'J':
          // The cast to signed 32 bits comes before the widening, so the bytes ff ff ff ff become
          // -1 and not 4294967295.
          pushInteger(static_cast<std::int32_t>(u32()));
          break;
        case 'K':
          pushInteger(byte());
          break;
        case 'M':
          pushInteger(static_cast<std::int64_t>(byte()) | (static_cast<std::int64_t>(byte()) << 8));
          break;
        case 0x8a: {  // LONG1
          const unsigned n = byte();
          // Checked before any byte is read, which keeps the shifts below at 56 bits or less. Zero
          // bytes are valid and mean the number 0.
          if (n > 8) fail("LONG1 of " + std::to_string(n) + " bytes does not fit 64 bits");
          std::uint64_t v = 0;
          for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
          // The number is two's complement, so the top bit read is spread over the unused bytes.
          // One byte ff gives 255 with bit 7 set, and or-ing in ~0 << 8 makes it -1; the bytes ff
          // 00 stay 255 because bit 15 is clear. Eight bytes need no extension, and a shift by 64
          // would be undefined.
          if (n > 0 && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~std::uint64_t{0} << (8 * n);  // sign
          pushInteger(static_cast<std::int64_t>(v));
          break;
        }
        case 'G': {  // BINFLOAT, big-endian
          std::uint64_t bits = 0;
          // Most significant byte first, unlike the integers here, so the earlier bytes move up as
          // each new one arrives.
          for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
          const std::size_t n = make(Kind::real);
          nodes_[n].real = std::bit_cast<double>(bits);
          push(n);
          break;
        }
        case 0x88:
        case 0x89: {
          const std::size_t n = make(Kind::boolean);
          nodes_[n].flag = op == 0x88;
          push(n);
          break;
        }
        case 'N':
          push(make(Kind::none));
          break;
        case 'c':
          global();
          break;
        case 'R': {
          // The stream pushes the callable and then its argument tuple, so the tuple comes off
          // first; NEWOBJ uses the same order.
          const std::size_t args = pop();
          const std::size_t callable = pop();
          push(reduce(callable, args));
          break;
        }
        case 0x81: {  // NEWOBJ
          const std::size_t args = pop();
          const std::size_t cls = pop();
          push(newObject(cls, args));
          break;
        }
        case 'b':
          build();
          break;
        case 'Q':
          // The id tuple on top of the stack is replaced by the storage node it describes.
          push(persistent(pop()));
          break;
        // The one-byte and four-byte forms share one memo, so an entry written by 'q' can be read
        // by 'j'.
        case 'q':
          memoPut(byte());
          break;
        case 'r':
          memoPut(u32());
          break;
        case 'h':
          memoGet(byte());
          break;
        case 'j':
          memoGet(u32());
          break;
        default:
          // Skipping is not possible: the operand length of an unknown opcode is unknown too, so
          // the next opcode could not be found.
          fail("opcode " + opcodeText(op) + " is not read");
      }
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw ModelError(source_ + ": pickle at byte " + std::to_string(opcodeAt_) + ": " + what);
  }

  unsigned byte() {
    if (pos_ >= bytes_.size()) fail("the pickle ends early");
    return static_cast<unsigned>(bytes_[pos_++]);
  }

  // Little-endian: the bytes 10 27 00 00 give 10000.
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }

  std::string text(std::size_t n) {
    // Compared with what is left and not as pos_ + n, so a huge length cannot wrap around. pos_
    // never passes the end, so the subtraction cannot either. The test also comes before the
    // string is allocated.
    if (n > bytes_.size() - pos_) fail("a value of " + std::to_string(n) + " bytes runs past the pickle's end");
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  // Returns the text up to the newline, which is consumed but not included. The length bound ends
  // a run without a newline early.
  std::string line() {
    std::string s;
    for (;;) {
      const unsigned c = byte();
      if (c == '\n') return s;
      if (s.size() >= 256) fail("a GLOBAL name is longer than 256 characters");
      s += static_cast<char>(c);
    }
  }

  // Appends a node and returns its index. This may reallocate nodes_, so a PickleNode reference
  // taken before the call must not be used after it; callers index again or copy what they need
  // first. Nodes are never removed here, which keeps the indices valid.
  std::size_t make(Kind kind) {
    if (nodes_.size() >= limits_.maxNodes) fail("more than " + std::to_string(limits_.maxNodes) + " values");
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    return nodes_.size() - 1;
  }

  // The lowest height pop() and top() may reach: the innermost open mark, or 0 without one. It
  // keeps single-value opcodes from taking values that belong to an outer group.
  std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }

  void push(std::size_t n) {
    if (stack_.size() >= limits_.maxStack)
      fail("more than " + std::to_string(limits_.maxStack) + " values on the stack");
    stack_.push_back(n);
  }

  std::size_t pop() {
    if (stack_.size() <= floor()) fail("a value is taken from an empty stack");
    const std::size_t n = stack_.back();
    stack_.pop_back();
    return n;
  }

  std::size_t top() const {
    if (stack_.size() <= floor()) fail("a value is needed from an empty stack");
    return stack_.back();
  }

  // Closes the innermost mark and returns the values above it, oldest first, possibly none. With a
  // stack of 7, 8, 9 and a mark at 1 it returns 8, 9 and leaves 7.
  std::vector<std::size_t> popMark() {
    if (marks_.empty()) fail("no MARK to take values to");
    const std::size_t m = marks_.back();
    marks_.pop_back();
    std::vector<std::size_t> items(stack_.begin() + static_cast<std::ptrdiff_t>(m), stack_.end());
    stack_.resize(m);
    return items;
  }

  PickleNode& listAt(std::size_t n) {
    if (nodes_[n].kind != Kind::list) fail("APPEND to a value that is no list");
    return nodes_[n];
  }

  PickleNode& dictAt(std::size_t n) {
    if (nodes_[n].kind != Kind::dict) fail("SETITEM on a value that is no dict");
    return nodes_[n];
  }

  // The bytes are stored unchanged; a string is not checked for valid UTF-8.
  void pushText(Kind kind, std::size_t n) {
    std::string s = text(n);
    const std::size_t node = make(kind);
    nodes_[node].text = std::move(s);
    push(node);
  }

  void pushInteger(std::int64_t v) {
    const std::size_t n = make(Kind::integer);
    nodes_[n].integer = v;
    push(n);
  }

  // Only records the name as a node; it gains a meaning when REDUCE, NEWOBJ or a persistent id
  // uses it. The check is made here, so a foreign name fails even if the stream never calls it.
  void global() {
    const std::string module = line();
    const std::string name = line();
    const std::string full = module + "." + name;
    if (!isAllowedGlobal(full))
      fail("GLOBAL '" + full +
           "' is not one a checkpoint may name; it was not loaded (allowed: collections.OrderedDict, "
           "torch._utils._rebuild_tensor_v2, torch.FloatStorage, torch.LongStorage, torch.torch_version.TorchVersion, "
           "the classes of pyannote.audio.core.task)");
    const std::size_t n = make(Kind::global);
    nodes_[n].text = full;
    push(n);
  }

  const PickleNode& tupleAt(std::size_t n, std::string_view of) const {
    if (nodes_[n].kind != Kind::tuple) fail(std::string(of) + " is given arguments that are no tuple");
    return nodes_[n];
  }

  std::int64_t integerAt(std::size_t n, const std::string& what) const {
    if (nodes_[n].kind != Kind::integer) fail(what + " is no integer");
    return nodes_[n].integer;
  }

  // Reads a tensor's size or stride. An empty tuple is accepted and gives an empty vector, which
  // is how a scalar tensor is described.
  std::vector<std::int64_t> integers(std::size_t n, const std::string& what) const {
    const PickleNode& t = nodes_[n];
    if (t.kind != Kind::tuple && t.kind != Kind::list) fail(what + " is no tuple");
    if (t.items.size() > 16) fail(what + " has " + std::to_string(t.items.size()) + " dimensions");
    std::vector<std::int64_t> out;
    for (std::size_t i : t.items) out.push_back(integerAt(i, what));
    return out;
  }

  std::string callableName(std::size_t n) const {
    if (nodes_[n].kind != Kind::global) fail("REDUCE calls a value that is no GLOBAL");
    return nodes_[n].text;
  }

  // Both ways of naming a member, Problem(1) and getattr, end in this form: the class in text and
  // the value as the single item.
  std::size_t enumMember(std::string_view owner, std::size_t value) {
    const std::size_t o = make(Kind::object);
    nodes_[o].text = std::string(owner);
    nodes_[o].items.push_back(value);
    return o;
  }

  // Gives each callable its meaning by name and returns the index of the node that stands for the
  // result. The arguments are copied because make() can move the tuple they live in.
  std::size_t reduce(std::size_t callable, std::size_t argsNode) {
    const std::string name = callableName(callable);
    const std::vector<std::size_t> args = tupleAt(argsNode, name).items;
    // Entries arrive afterwards through SETITEM or SETITEMS, so an ordered dict becomes an
    // ordinary dict node with its pairs in stream order.
    if (name == kOrderedDict) {
      if (!args.empty()) fail("collections.OrderedDict is called with arguments");
      return make(Kind::dict);
    }
    if (name == kRebuildTensor) {
      // Only the storage, offset, size and stride are kept; the arguments after them are accepted
      // without being looked at.
      if (args.size() != 6 && args.size() != 7)
        fail("_rebuild_tensor_v2 takes 6 or 7 arguments, not " + std::to_string(args.size()));
      if (nodes_[args[0]].kind != Kind::storage) fail("_rebuild_tensor_v2's first argument is no storage");
      const std::size_t t = make(Kind::tensor);
      // This reference stays valid because nothing in the rest of the branch makes a node.
      PickleNode& tensor = nodes_[t];
      tensor.items.push_back(args[0]);
      tensor.offset = integerAt(args[1], "a tensor's storage offset");
      tensor.size = integers(args[2], "a tensor's size");
      tensor.stride = integers(args[3], "a tensor's stride");
      if (tensor.size.size() != tensor.stride.size())
        fail("a tensor has " + std::to_string(tensor.size.size()) + " sizes and " +
             std::to_string(tensor.stride.size()) + " strides");
      return t;
    }
    if (name == kProblem || name == kResolution) {
      if (args.size() != 1 || nodes_[args[0]].kind != Kind::integer) fail(name + " is called without one integer");
      return enumMember(name, args[0]);
    }
    if (name == kGetattr2 || name == kGetattr3) {
      if (args.size() != 2 || nodes_[args[0]].kind != Kind::global || nodes_[args[1]].kind != Kind::string)
        fail("getattr is called with other than a class and a name");
      // A copy, because enumMember() receives a view of it and makes a node, which may move the
      // text it came from.
      const std::string owner = nodes_[args[0]].text;
      const std::string member = nodes_[args[1]].text;
      for (const EnumMember& m : kEnumMembers) {
        if (m.owner == owner && m.name == member) {
          const std::size_t v = make(Kind::integer);
          nodes_[v].integer = m.value;
          return enumMember(owner, v);
        }
      }
      fail("getattr(" + owner + ", '" + member + "') names no known enumeration member");
    }
    fail("REDUCE calls '" + name + "', which a checkpoint may not call");
  }

  std::size_t newObject(std::size_t cls, std::size_t argsNode) {
    if (nodes_[cls].kind != Kind::global) fail("NEWOBJ of a value that is no GLOBAL");
    const std::string name = nodes_[cls].text;
    const std::vector<std::size_t> args = tupleAt(argsNode, name).items;
    // TorchVersion is a subclass of str, so a plain string node holds all of it.
    if (name == kTorchVersion) {
      if (args.size() != 1 || nodes_[args[0]].kind != Kind::string) fail("TorchVersion is made without one string");
      const std::size_t s = make(Kind::string);
      nodes_[s].text = nodes_[args[0]].text;
      return s;
    }
    if (name == kOrderedDict) return make(Kind::dict);
    if (isTaskDescription(name)) {
      // The class's attributes come later, when build() sets this node's state.
      const std::size_t o = make(Kind::object);
      nodes_[o].text = name;
      nodes_[o].items = args;
      return o;
    }
    fail("NEWOBJ makes '" + name + "', which a checkpoint may not make");
  }

  // Pops the state and leaves its target on the stack for the opcodes that follow. Only an object
  // keeps the state; a dict or tensor drops it.
  void build() {
    const std::size_t state = pop();
    PickleNode& target = nodes_[top()];
    switch (target.kind) {
      case Kind::object:
        target.state = state;
        break;
      case Kind::dict:  // an OrderedDict's attributes (a state dict's "_metadata"): not needed
      case Kind::tensor:
        break;
      default:
        fail("BUILD on a value that takes no state");
    }
  }

  // torch.save writes a storage as an id and keeps its data outside the pickle. The node made here
  // holds the key as text, the element count as integer and the element type.
  std::size_t persistent(std::size_t pidNode) {
    const PickleNode& pid = nodes_[pidNode];
    if (pid.kind != Kind::tuple || pid.items.size() != 5 || nodes_[pid.items[0]].kind != Kind::string ||
        nodes_[pid.items[0]].text != "storage")
      fail("a persistent id is not ('storage', type, key, location, size)");
    const PickleNode& type = nodes_[pid.items[1]];
    const PickleNode& key = nodes_[pid.items[2]];
    const PickleNode& location = nodes_[pid.items[3]];
    if (type.kind != Kind::global) fail("a storage's type is no GLOBAL");
    if (key.kind != Kind::string || location.kind != Kind::string) fail("a storage's key or location is no string");
    // The key names a record of the archive, so it must be one plain path component: "0" and "17"
    // pass, "a/b" and ".." do not.
    if (key.text.empty() || key.text.size() > 64 || key.text.find('/') != std::string::npos ||
        key.text.find("..") != std::string::npos)
      fail("storage key '" + key.text + "' is no record name");
    const std::int64_t count = integerAt(pid.items[4], "storage '" + key.text + "''s size");
    if (count < 0) fail("storage '" + key.text + "' has a negative size");
    StorageType storageType;
    if (type.text == kFloatStorage) {
      storageType = StorageType::float32;
    } else if (type.text == kLongStorage) {
      storageType = StorageType::int64;
    } else {
      fail("storage '" + key.text + "' has type '" + type.text + "', not FloatStorage or LongStorage");
    }
    // key refers into nodes_, which the make() below may move, so its text is copied first.
    const std::string keyText = key.text;
    const std::size_t s = make(Kind::storage);
    nodes_[s].text = keyText;
    nodes_[s].storageType = storageType;
    nodes_[s].integer = count;
    return s;
  }

  // Binds the top value without popping it. Writing an existing index again replaces the entry and
  // does not count against the limit.
  void memoPut(std::uint32_t index) {
    const std::size_t value = top();
    if (!memo_.contains(index) && memo_.size() >= limits_.maxMemo)
      fail("more than " + std::to_string(limits_.maxMemo) + " memo entries");
    memo_[index] = value;
  }

  // Pushes the same node index again, not a copy, so items appended through one use of the node
  // are seen through the others.
  void memoGet(std::uint32_t index) {
    const auto it = memo_.find(index);
    if (it == memo_.end()) fail("memo entry " + std::to_string(index) + " is read before it is written");
    push(it->second);
  }

  std::span<const std::byte> bytes_;
  const std::string& source_;
  const PickleLimits& limits_;
  std::vector<PickleNode>& nodes_;
  std::size_t pos_ = 0, opcodeAt_ = 0;
  // stack_ holds node indices and marks_ holds stack heights, which never decrease from one mark
  // to the next.
  std::vector<std::size_t> stack_, marks_;
  std::unordered_map<std::uint32_t, std::size_t> memo_;
};

}  // namespace

PickleData Unpickler::read(std::span<const std::byte> bytes, const std::string& source, const PickleLimits& limits) {
  PickleData data;
  // The reader fills data.nodes_ in place, so data must stay put until run() has returned. If it
  // throws, the partial nodes go with data.
  Reader reader(bytes, source, limits, data.nodes_);
  data.root_ = reader.run();
  return data;
}

}  // namespace quindle::platform::ml::checkpoint
