// The safe unpickler: the structures torch.save writes are rebuilt as data, and everything else (a
// global outside the allow-list, an unknown opcode, a truncated stream, a pickle that grows without
// bound) is an error that names it.
#include <gtest/gtest.h>

#include <string>

#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/Unpickler.h"

namespace quindle::platform::ml::checkpoint {
namespace {

using Kind = PickleNode::Kind;

// Pickle bytes written opcode by opcode.
struct P {
  // Each stream opens with PROTO 2, so the tests add only what follows it.
  std::string s = "\x80\x02";
  P& op(char c) {
    s += c;
    return *this;
  }
  // Takes the opcodes from 0x80 up. A plain int literal would fit both overloads equally and not
  // compile, hence the casts at the calls.
  P& op(unsigned char c) {
    s += static_cast<char>(c);
    return *this;
  }
  // BINUNICODE: the length goes first as four little-endian bytes, so "abc" is written as X 03 00
  // 00 00 a b c.
  P& str(const std::string& v) {
    s += 'X';
    const auto n = static_cast<std::uint32_t>(v.size());
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    s += v;
    return *this;
  }
  // BININT1 has one unsigned byte, so `v` must lie within 0 to 255; higher bits would be lost.
  P& int1(unsigned v) {
    s += 'K';
    s += static_cast<char>(v);
    return *this;
  }
  P& global(const std::string& module, const std::string& name) {
    s += 'c' + module + '\n' + name + '\n';
    return *this;
  }
  // BINPUT stores the top of the stack under index `i` and leaves it there, so it can follow any
  // value without changing what comes next.
  P& put(unsigned i) {
    s += 'q';
    s += static_cast<char>(i);
    return *this;
  }
  P& get(unsigned i) {
    s += 'h';
    s += static_cast<char>(i);
    return *this;
  }
  // Views `s`, so the span must not be used after another opcode is appended.
  std::span<const std::byte> bytes() const { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }
};

std::string errorOf(const P& p, const PickleLimits& limits = {}) {
  try {
    (void)Unpickler::read(p.bytes(), "model.bin", limits);
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

// ('storage', torch.FloatStorage, key, 'cpu', count) as a persistent id.
P& storage(P& p, const std::string& key, unsigned count) {
  // 't' gathers everything since the MARK into a tuple, and 'Q' takes that tuple as the persistent
  // id.
  p.op('(').str("storage").global("torch", "FloatStorage").str(key).str("cpu").int1(count).op('t').op('Q');
  return p;
}

// _rebuild_tensor_v2(storage, offset, (size,), (1,), False, OrderedDict()).
P& tensor(P& p, const std::function<void(P&)>& storageOp, unsigned offset, unsigned size) {
  p.global("torch._utils", "_rebuild_tensor_v2").op('(');
  storageOp(p);
  // 0x85 is TUPLE1, which wraps the top value: size and stride each become a tuple of one.
  p.int1(offset).int1(size).op(static_cast<unsigned char>(0x85)).int1(1).op(static_cast<unsigned char>(0x85));
  // 0x89 pushes False. The first 'R' calls OrderedDict with the empty tuple, 't' closes the
  // arguments back to the MARK, and the last 'R' applies the rebuild function to them.
  p.op(static_cast<unsigned char>(0x89)).global("collections", "OrderedDict").op(')').op('R').op('t').op('R');
  return p;
}

TEST(Unpickler, RebuildsAStateDictWhoseTensorsShareAStorageThroughTheMemo) {
  P p;
  p.op('}').op('(').str("state_dict").global("collections", "OrderedDict").op(')').op('R').op('(');
  p.str("a");
  // The storage goes into memo slot 1, from which the second tensor takes it. The views cover
  // elements 0 to 3 and 4 to 9, exactly the ten it has.
  tensor(
      p, [](P& q) { storage(q, "7", 10).put(1); }, 0, 4);
  p.str("b");
  tensor(
      p, [](P& q) { q.get(1); }, 4, 6);
  // The first 'u' fills the OrderedDict with both tensors; the second puts it under "state_dict"
  // in the outer dict.
  p.op('u').op('}').op('b').op('u').op('.');  // BUILD with an empty state: the state dict's attributes
  const PickleData d = Unpickler::read(p.bytes(), "model.bin");
  const PickleNode* sd = d.member(d.root(), "state_dict");
  ASSERT_NE(sd, nullptr);
  const auto entries = d.stringEntries(*sd);
  ASSERT_EQ(entries.size(), 2u);
  const PickleNode& a = d.node(entries[0].second);
  const PickleNode& b = d.node(entries[1].second);
  ASSERT_EQ(a.kind, Kind::tensor);
  ASSERT_EQ(b.kind, Kind::tensor);
  // items[0] is the index of the storage's node, so equal indexes mean one node, not two equal
  // ones.
  EXPECT_EQ(a.items[0], b.items[0]) << "the second reference is the same storage";
  EXPECT_EQ(d.node(a.items[0]).text, "7");
  EXPECT_EQ(d.node(a.items[0]).integer, 10);
  EXPECT_EQ(b.offset, 4);
  EXPECT_EQ(b.size, std::vector<std::int64_t>{6});
}

TEST(Unpickler, AGlobalOutsideTheAllowListIsNamedAndNeverCalled) {
  // torch.HalfStorage and collections.defaultdict share a module with names that are allowed, so a
  // check of the module alone would let them through.
  for (const auto& [module, name] : std::vector<std::pair<std::string, std::string>>{
           {"os", "system"}, {"builtins", "eval"}, {"torch", "HalfStorage"}, {"collections", "defaultdict"}}) {
    P p;
    p.global(module, name).op('(').str("touch /tmp/pwned").op('t').op('R').op('.');
    const std::string e = errorOf(p);
    EXPECT_NE(e.find("model.bin"), std::string::npos) << e;
    EXPECT_NE(e.find("'" + module + "." + name + "'"), std::string::npos) << e;
  }
}

TEST(Unpickler, AnAllowedClassCalledOutsideItsMeaningIsRefused) {
  P p;  // a storage type is only a tag in a persistent id, never a function
  p.global("torch", "FloatStorage").op(')').op('R').op('.');
  EXPECT_NE(errorOf(p).find("torch.FloatStorage"), std::string::npos);
}

TEST(Unpickler, EnumMembersReadInBothOfTheirForms) {
  P called;
  // Problem(1), a call with the member's value; the stream below is getattr(Problem,
  // "MONO_LABEL_CLASSIFICATION"), with 0x86 (TUPLE2) pairing the two arguments. Both must give the
  // same object holding 1.
  called.global("pyannote.audio.core.task", "Problem").int1(1).op(static_cast<unsigned char>(0x85)).op('R').op('.');
  P named;
  named.global("builtins", "getattr").global("pyannote.audio.core.task", "Problem").str("MONO_LABEL_CLASSIFICATION");
  named.op(static_cast<unsigned char>(0x86)).op('R').op('.');
  for (const P* p : {&called, &named}) {
    const PickleData d = Unpickler::read(p->bytes(), "model.bin");
    ASSERT_EQ(d.root().kind, Kind::object);
    EXPECT_EQ(d.root().text, "pyannote.audio.core.task.Problem");
    EXPECT_EQ(d.node(d.root().items.at(0)).integer, 1);
  }
  P unknown;
  // The stream stops right after the second global, so the error can name os.path only if the
  // global is refused as it is read.
  unknown.global("builtins", "getattr").global("os", "path");
  EXPECT_NE(errorOf(unknown).find("'os.path'"), std::string::npos);
}

TEST(Unpickler, BrokenStreamsAreErrorsNamingTheFault) {
  struct Case {
    std::string name;
    std::string bytes;  // after PROTO 2
    std::string expected;
  };
  // The first case passes its length, 8, because its zero bytes would otherwise end the string
  // early; it declares 16 bytes of text and has 3.
  const std::vector<Case> cases{
      {"truncated string", std::string("X\x10\0\0\0abc", 8), "runs past"},
      {"no STOP", "K\x01", "ends early"},
      {"unknown opcode", "\xff", "0xff"},
      {"pop from empty", "0", "opcode"},
      {"memo read before write", "h\x05.", "memo entry 5"},
      {"tuple without mark", "t", "no MARK"},
      {"setitem on a list", "]K\x01K\x02s.", "no dict"},
      {"leftover values", "K\x01K\x02.", "left on its stack"},
      {"LONG1 too wide", "\x8a\x09", "LONG1"},
  };
  for (const Case& c : cases) {
    P p;
    p.s += c.bytes;
    const std::string e = errorOf(p);
    EXPECT_NE(e.find(c.expected), std::string::npos) << c.name << ": " << e;
  }
}

TEST(Unpickler, GrowthPastTheLimitsIsAnError) {
  P marks;
  for (int i = 0; i < 100; ++i) marks.op('(');
  // Only the limit under test is lowered; the others keep their defaults. The streams here have no
  // STOP either, so the message must show that the limit was met first.
  EXPECT_NE(errorOf(marks, {.maxMarks = 50}).find("open marks"), std::string::npos);
  P stack;
  for (int i = 0; i < 100; ++i) stack.op(']');
  EXPECT_NE(errorOf(stack, {.maxStack = 50}).find("on the stack"), std::string::npos);
  P nodes;  // a list filled with itself, again and again: few stack slots, many values
  nodes.op(']').put(0);
  // Each round extends the list with itself and then appends one new empty list, so the stack is
  // back to a single slot while the number of values grows by one.
  for (int i = 0; i < 100; ++i) nodes.op('(').get(0).op('e').op(']').op('a');
  EXPECT_NE(errorOf(nodes, {.maxNodes = 50}).find("values"), std::string::npos);
  P memo;
  memo.op('N');
  // The one None is stored 100 times, which fills the memo without adding values or stack slots.
  for (unsigned i = 0; i < 100; ++i) memo.put(i);
  EXPECT_NE(errorOf(memo, {.maxMemo = 50}).find("memo entries"), std::string::npos);
}

TEST(Unpickler, IntegersOfEveryWidthKeepTheirSign) {
  P p;
  // 200 is above 127 and must not turn negative. 'M' reads two unsigned bytes, low one first: 34
  // 12 is 0x1234.
  p.op('(').int1(200).op('M').op(static_cast<unsigned char>(0x34)).op(static_cast<unsigned char>(0x12));
  // 'J' is a signed four-byte integer, low byte first: fe ff ff ff is -2.
  p.op('J')
      .op(static_cast<unsigned char>(0xfe))
      .op(static_cast<unsigned char>(0xff))
      .op(static_cast<unsigned char>(0xff))
      .op(static_cast<unsigned char>(0xff));
  // LONG1 gives its byte count, 2, and then a little-endian two's complement number: 00 80 is
  // 0x8000, which in two bytes is -32768.
  p.op(static_cast<unsigned char>(0x8a))
      .op(static_cast<unsigned char>(0x02))
      .op(static_cast<unsigned char>(0x00))
      .op(static_cast<unsigned char>(0x80));
  p.op('l').op('.');
  const PickleData d = Unpickler::read(p.bytes(), "model.bin");
  std::vector<std::int64_t> values;
  for (std::size_t i : d.root().items) values.push_back(d.node(i).integer);
  EXPECT_EQ(values, (std::vector<std::int64_t>{200, 0x1234, -2, -32768}));
}

}  // namespace
}  // namespace quindle::platform::ml::checkpoint
