/*
 * Reads an application's accessible tree over D-Bus one depth at a time, and sends single action
 * and text calls to an element. For each depth, readTree queues calls that carry their own answer
 * handlers and passes them to exchange, which keeps many calls on the way at once. Two exchanges
 * are needed per depth, since the second asks only what the first one's answers allow. The
 * handlers write into the tree by index, so the tree must not grow until both exchanges are over.
 * A failed or oddly typed answer leaves the field at its default instead of ending the read.
 */
#include "tests/desktop/support/AccessibleTree.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quindle::testsupport {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// As long as the element-by-element reads wait (Accessibility.cpp): only a hung application takes it.
constexpr int kCallTimeoutMs = 60000;
// Calls out at once: far below the bus's limit of unanswered calls per connection.
constexpr std::size_t kInFlight = 256;
// A tree that grows past this is not read deeper: an application that makes up children as it is asked.
constexpr std::size_t kMostElements = 20000;

// Gives back one reference: libdbus counts references, so a message still queued for sending
// outlives its unique_ptr.
struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// One call to be made, and what to do with its answer.
struct Call {
  Message message;
  std::function<void(DBusMessage* reply)> take;  // not called when the call failed
};

Message methodCall(const TreeElement& e, const char* interface, const char* method) {
  return Message(dbus_message_new_method_call(e.bus.c_str(), e.path.c_str(), interface, method));
}

// Get takes the interface and the property name as two strings and answers with a variant, which
// firstArgument opens.
Message propertyCall(const TreeElement& e, const char* interface, const char* property) {
  Message m = methodCall(e, kProperties, "Get");
  dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  return m;
}

// Sends every call, at most kInFlight unanswered at a time, and hands each answer to its taker.
void exchange(DBusConnection* connection, std::vector<Call>& calls) {
  // Slot i belongs to calls[i]; it stays null when that call could not be sent.
  std::vector<DBusPendingCall*> pending(calls.size(), nullptr);
  std::size_t sent = 0;
  const auto sendUpTo = [&](std::size_t end) {
    for (; sent < std::min(end, calls.size()); ++sent) {
      // libdbus returns false when it lacks memory, and true with a null pending call when the
      // connection is closed. Either way the slot ends up null and the call is passed over below.
      if (!dbus_connection_send_with_reply(connection, calls[sent].message.get(), &pending[sent], kCallTimeoutMs)) {
        pending[sent] = nullptr;
      }
    }
    dbus_connection_flush(connection);
  };
  sendUpTo(kInFlight);
  // Answers are taken in the order of the calls, whatever order they arrive in, and each one taken
  // lets one more call out. With 600 calls, 0 to 255 go out first, the answer to call 0 releases
  // call 256, and the answer to call 343 releases the last, 599.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (pending[i] != nullptr) {
      // Returns at once when the answer is already in; a call that times out is completed with an
      // error message, so this wait ends too.
      dbus_pending_call_block(pending[i]);
      Message reply(dbus_pending_call_steal_reply(pending[i]));
      dbus_pending_call_unref(pending[i]);
      // An error reply is dropped here, so the taker only sees real answers and its field keeps
      // its default.
      if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        calls[i].take(reply.get());
      }
    }
    // Runs for unsent calls as well, so the window moves on even when a slot is null.
    sendUpTo(i + 1 + kInFlight);
  }
}

// The first argument of `reply`, entered when it is a variant (the answer to a property's Get).
DBusMessageIter firstArgument(DBusMessage* reply) {
  DBusMessageIter it;
  dbus_message_iter_init(reply, &it);
  if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&it, &inner);
    // The iterator points into the reply, so it may be used only while the caller holds that
    // message.
    return inner;
  }
  return it;
}

// Gives an empty string for any other type. The check has to come first, because get_basic writes
// whatever the argument's type is into the pointer. The characters belong to the message, hence
// the copy.
std::string stringOf(DBusMessageIter& it) {
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING &&
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH) {
    return {};
  }
  const char* s = nullptr;
  dbus_message_iter_get_basic(&it, &s);
  return s != nullptr ? s : "";
}

std::string replyString(DBusMessage* reply) {
  DBusMessageIter it = firstArgument(reply);
  return stringOf(it);
}

// T must have the exact size of the wire type, since get_basic writes through an untyped pointer:
// a D-Bus boolean needs the four-byte dbus_bool_t, not bool. An answer of another type gives
// nullopt.
template <typename T, int Type>
std::optional<T> replyBasic(DBusMessage* reply) {
  DBusMessageIter it = firstArgument(reply);
  if (dbus_message_iter_get_arg_type(&it) != Type) return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&it, &value);
  return value;
}

// The strings of an array answer ("as"), or of the first member of each structure of one ("a(so)", "a(sss)").
std::vector<std::string> replyStrings(DBusMessage* reply, bool firstOfEach) {
  std::vector<std::string> out;
  DBusMessageIter it = firstArgument(reply);
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return out;
  DBusMessageIter item;
  dbus_message_iter_recurse(&it, &item);
  for (; dbus_message_iter_get_arg_type(&item) != DBUS_TYPE_INVALID; dbus_message_iter_next(&item)) {
    if (firstOfEach) {
      // Only a structure can be entered, so an item of another type is passed over.
      if (dbus_message_iter_get_arg_type(&item) != DBUS_TYPE_STRUCT) continue;
      DBusMessageIter member;
      dbus_message_iter_recurse(&item, &member);
      out.push_back(stringOf(member));
    } else {
      out.push_back(stringOf(item));
    }
  }
  return out;
}

// A reference to an element: "(so)", the application's bus name and the object path.
std::pair<std::string, std::string> referenceOf(DBusMessageIter& structure) {
  // The iterator must stand on a structure; the caller checks that.
  DBusMessageIter member;
  dbus_message_iter_recurse(&structure, &member);
  std::string bus = stringOf(member);
  dbus_message_iter_next(&member);
  return {std::move(bus), stringOf(member)};
}

// What libatspi answers for a reference to no element.
bool isNull(const std::pair<std::string, std::string>& reference) {
  // An empty path also stands for a reference whose second member was no string or path.
  return reference.second.empty() || reference.second == "/org/a11y/atspi/null";
}

// One call and its answer; nullptr for a refusal, with `seen` saying why.
Message callOne(DBusConnection* connection, Message call, std::string& seen) {
  // Error replies come back as a null message with the error set, the same as a timeout or a lost
  // connection. `seen` is left alone when the call succeeds.
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(connection, call.get(), kCallTimeoutMs, &error));
  if (dbus_error_is_set(&error)) {
    seen = std::string("the bus refused the call: ") + (error.message != nullptr ? error.message : error.name);
    dbus_error_free(&error);
  }
  return reply;
}

}  // namespace

bool doFirstAction(DBusConnection* connection, const TreeElement& element, std::string& seen) {
  if (connection == nullptr) return false;
  Message actions = callOne(connection, methodCall(element, "org.a11y.atspi.Action", "GetActions"), seen);
  if (!actions || replyStrings(actions.get(), true).empty()) {
    seen = "the element has no action";
    return false;
  }
  // Actions are numbered from 0, and the list read above shows that number 0 exists.
  Message call = methodCall(element, "org.a11y.atspi.Action", "DoAction");
  const dbus_int32_t first = 0;
  dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
  Message done = callOne(connection, std::move(call), seen);
  // An application that answers false counts as a failure just like a refused call.
  return done && replyBasic<dbus_bool_t, DBUS_TYPE_BOOLEAN>(done.get()).value_or(false);
}

// D-Bus strings are UTF-8 and end at the first zero byte, so `text` must be valid UTF-8 without
// one inside.
bool setTextContents(DBusConnection* connection, const TreeElement& element, const std::string& text) {
  if (connection == nullptr) return false;
  Message call = methodCall(element, "org.a11y.atspi.EditableText", "SetTextContents");
  const char* contents = text.c_str();
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &contents, DBUS_TYPE_INVALID);
  std::string seen;
  Message done = callOne(connection, std::move(call), seen);
  return done && replyBasic<dbus_bool_t, DBUS_TYPE_BOOLEAN>(done.get()).value_or(false);
}

std::vector<TreeElement> readTree(DBusConnection* connection, const std::string& bus, const std::string& path,
                                  int depth, const TreeReading& reading) {
  std::vector<TreeElement> tree;
  if (connection == nullptr) return tree;
  // The starting element is listed before anything is asked, so with a connection the result has
  // at least one entry, even if every call fails.
  tree.push_back(TreeElement{.bus = bus, .path = path, .depth = depth});
  // Role numbers, kept in step with `tree`: roles[i] belongs to tree[i].
  std::vector<std::uint32_t> roles(1, ATSPI_ROLE_INVALID);
  std::size_t levelBegin = 0;
  // The limit is checked between depths, not within one. If 19990 entries grow by 500 children,
  // the loop stops at 20490 and those 500 keep only their bus, path and depth.
  while (levelBegin < tree.size() && tree.size() <= kMostElements) {
    const std::size_t levelEnd = tree.size();
    // First what each element of this depth is: its states and children, and what else was asked.
    std::vector<Call> calls;
    for (std::size_t i = levelBegin; i < levelEnd; ++i) {
      const TreeElement& e = tree[i];
      calls.push_back({methodCall(e, kAccessible, "GetState"), [&tree, i](DBusMessage* r) {
                         std::uint64_t states = 0;
                         DBusMessageIter it = firstArgument(r);
                         if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
                         DBusMessageIter word;
                         dbus_message_iter_recurse(&it, &word);
                         for (int n = 0; n < 2 && dbus_message_iter_get_arg_type(&word) == DBUS_TYPE_UINT32; ++n) {
                           std::uint32_t bits = 0;
                           dbus_message_iter_get_basic(&word, &bits);
                           // The states come as two 32-bit words, the low one first: bit 5 of the
                           // second word becomes state 37. The cast must precede the shift, since
                           // shifting a 32-bit value by 32 is undefined.
                           states |= static_cast<std::uint64_t>(bits) << (32 * n);
                           dbus_message_iter_next(&word);
                         }
                         tree[i].states = states;
                       }});
      calls.push_back({propertyCall(e, kAccessible, "ChildCount"), [&tree, i](DBusMessage* r) {
                         // A negative count becomes 0, so such an element is not entered.
                         tree[i].childCount = std::max(0, replyBasic<dbus_int32_t, DBUS_TYPE_INT32>(r).value_or(0));
                       }});
      if (reading.roles) {
        calls.push_back({methodCall(e, kAccessible, "GetRole"), [&roles, i](DBusMessage* r) {
                           roles[i] = replyBasic<dbus_uint32_t, DBUS_TYPE_UINT32>(r).value_or(ATSPI_ROLE_INVALID);
                         }});
      }
      if (reading.names) {
        calls.push_back(
            {propertyCall(e, kAccessible, "Name"), [&tree, i](DBusMessage* r) { tree[i].name = replyString(r); }});
        calls.push_back({propertyCall(e, kAccessible, "Description"),
                         [&tree, i](DBusMessage* r) { tree[i].description = replyString(r); }});
      }
      // The second exchange picks its calls by these names, so details and text need them even
      // when interfaces were not asked for.
      if (reading.details || reading.text || reading.interfaces) {
        calls.push_back({methodCall(e, kAccessible, "GetInterfaces"),
                         [&tree, i](DBusMessage* r) { tree[i].interfaces = replyStrings(r, false); }});
      }
    }
    // Waits until every answer is in; the states, child counts and interfaces used below are not
    // there before.
    exchange(connection, calls);

    // Then the names of roles the library does not know, the children of the elements entered, and the
    // rest of what was asked, by the interfaces each element has.
    calls.clear();
    // Children are gathered per element of this depth and added to the tree later, as growing it
    // now could move the entries that `e` refers to. With levelBegin 5, element 7 uses slot 2.
    std::vector<std::vector<std::pair<std::string, std::string>>> children(levelEnd - levelBegin);
    for (std::size_t i = levelBegin; i < levelEnd; ++i) {
      TreeElement& e = tree[i];
      if (reading.roles) {
        // Roles the library knows are named without a call. An unanswered GetRole leaves
        // ATSPI_ROLE_INVALID, which is named here as well.
        if (roles[i] < ATSPI_ROLE_COUNT && roles[i] != ATSPI_ROLE_EXTENDED) {
          gchar* name = atspi_role_get_name(static_cast<AtspiRole>(roles[i]));
          e.role = name != nullptr ? name : "";
          g_free(name);
        } else {
          calls.push_back({methodCall(e, kAccessible, "GetRoleName"),
                           [&tree, i](DBusMessage* r) { tree[i].role = replyString(r); }});
        }
      }
      // `enter` can go by states, child count, and names and interfaces if asked for, but extents,
      // actions, value and text are not read yet, and a role that needs GetRoleName is still
      // empty. Depth counts from the caller's `depth`: with maxDepth 40 an element at 39 is
      // entered, and its children at 40 are read but not entered.
      const bool enter = e.depth < reading.maxDepth && e.childCount > 0 && (!reading.enter || reading.enter(e));
      if (enter) {
        calls.push_back({methodCall(e, kAccessible, "GetChildren"), [&children, i, levelBegin](DBusMessage* r) {
                           DBusMessageIter it = firstArgument(r);
                           if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
                           DBusMessageIter item;
                           dbus_message_iter_recurse(&it, &item);
                           for (; dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRUCT;
                                dbus_message_iter_next(&item)) {
                             children[i - levelBegin].push_back(referenceOf(item));
                           }
                         }});
      }
      if (reading.details && tree[i].hasInterface("org.a11y.atspi.Component")) {
        Message m = methodCall(e, "org.a11y.atspi.Component", "GetExtents");
        // Asks for positions on the screen rather than within the window.
        const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
        calls.push_back({std::move(m), [&tree, i](DBusMessage* r) {
                           DBusMessageIter it = firstArgument(r);
                           if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return;
                           DBusMessageIter member;
                           dbus_message_iter_recurse(&it, &member);
                           // The members arrive in this order; the first that is no int32 ends the
                           // reading and leaves the remaining fields 0.
                           int* fields[] = {&tree[i].x, &tree[i].y, &tree[i].width, &tree[i].height};
                           for (int* field : fields) {
                             if (dbus_message_iter_get_arg_type(&member) != DBUS_TYPE_INT32) return;
                             dbus_int32_t v = 0;
                             dbus_message_iter_get_basic(&member, &v);
                             *field = v;
                             dbus_message_iter_next(&member);
                           }
                         }});
      }
      if (reading.details && tree[i].hasInterface("org.a11y.atspi.Action")) {
        calls.push_back({methodCall(e, "org.a11y.atspi.Action", "GetActions"),
                         [&tree, i](DBusMessage* r) { tree[i].actions = replyStrings(r, true); }});
      }
      if (reading.details && tree[i].hasInterface("org.a11y.atspi.Value")) {
        calls.push_back({propertyCall(e, "org.a11y.atspi.Value", "CurrentValue"),
                         [&tree, i](DBusMessage* r) { tree[i].value = replyBasic<double, DBUS_TYPE_DOUBLE>(r); }});
      }
      if (reading.text && tree[i].hasInterface("org.a11y.atspi.Text")) {
        Message m = methodCall(e, "org.a11y.atspi.Text", "GetText");
        // An end of -1 means up to the end of the text.
        const dbus_int32_t from = 0, to = -1;
        dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID);
        calls.push_back({std::move(m), [&tree, i](DBusMessage* r) { tree[i].text = replyString(r); }});
      }
    }
    exchange(connection, calls);

    for (std::size_t i = levelBegin; i < levelEnd; ++i) {
      for (auto& [childBus, childPath] : children[i - levelBegin]) {
        // Null references are left out, so `children` may be shorter than childCount says.
        if (isNull({childBus, childPath})) continue;
        // The size before the push is the index the child is about to get. The parent is looked up
        // by index each time because the push may move the whole vector.
        tree[i].children.push_back(tree.size());
        tree.push_back(
            TreeElement{.bus = std::move(childBus), .path = std::move(childPath), .depth = tree[i].depth + 1});
        roles.push_back(ATSPI_ROLE_INVALID);
      }
    }
    // The next depth is exactly what was just added; when nothing was, levelBegin equals the size
    // and the loop ends.
    levelBegin = levelEnd;
  }
  return tree;
}

// Uses its own stack instead of recursion and pushes children last to first, so the first is
// popped first. If entry 0 has children 1 and 2, and 1 has child 3, the order is 0, 1, 3, 2. A
// `from` past the end gives an empty order.
std::vector<std::size_t> depthFirst(const std::vector<TreeElement>& tree, std::size_t from) {
  std::vector<std::size_t> order;
  if (from >= tree.size()) return order;
  std::vector<std::size_t> stack{from};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    order.push_back(at);
    const auto& children = tree[at].children;
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(*child);
  }
  return order;
}

}  // namespace quindle::testsupport
