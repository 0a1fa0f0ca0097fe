#include "platform/desktop/kwin/KWinScript.h"

#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::kwin {
namespace {

// A JavaScript string literal of `value`: JSON's, with everything outside ASCII escaped.
std::string literal(const std::string& value) {
  return nlohmann::json(value).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string prelude(const ReportTarget& target) {
  return "const service = " + literal(target.service) + ";\nconst path = " + literal(target.path) +
         ";\nconst iface = " + literal(target.interface) +
         ";\n"
         // Plasma 6 renamed the clients windows.
         "const plasma6 = workspace.windowList !== undefined;\n"
         "const allWindows = () => (plasma6 ? workspace.windowList() : workspace.clientList());\n";
}

}  // namespace

std::string reporterScript(const ReportTarget& target) {
  return "(function () {\n" + prelude(target) + R"js(
const activeWindow = () => (plasma6 ? workspace.activeWindow : workspace.activeClient);
function describe(w) {
  return {
    id: String(w.internalId),
    caption: String(w.caption || ""),
    pid: Number(w.pid) || 0,
    resourceClass: String(w.resourceClass || ""),
    resourceName: String(w.resourceName || ""),
    overlay: !!(w.dialog || w.transient),
  };
}
// A window that is going is still in kwin's list while its removal is signalled.
function report(gone) {
  const active = activeWindow();
  const windows = [];
  for (const w of allWindows()) {
    if (!w || !(w.normalWindow || w.dialog)) continue;
    const id = String(w.internalId);
    if (id !== gone) windows.push(describe(w));
  }
  const activeId = active ? String(active.internalId) : "";
  callDBus(service, path, iface, "Report",
           JSON.stringify({ active: activeId === gone ? "" : activeId, windows: windows }));
}
function watch(w) {
  if (w && w.captionChanged) w.captionChanged.connect(() => report(""));
}
for (const w of allWindows()) watch(w);
(plasma6 ? workspace.windowAdded : workspace.clientAdded).connect((w) => { watch(w); report(""); });
(plasma6 ? workspace.windowRemoved : workspace.clientRemoved).connect((w) => report(w ? String(w.internalId) : ""));
(plasma6 ? workspace.windowActivated : workspace.clientActivated).connect(() => report(""));
report("");
})();
)js";
}

std::string activationScript(const ReportTarget& target, const std::string& id, unsigned long request) {
  return "(function () {\n" + prelude(target) + "const id = " + literal(id) +
         ";\nconst request = " + std::to_string(request) + R"js(;
let found = false;
for (const w of allWindows()) {
  if (!w || String(w.internalId) !== id) continue;
  if (w.minimized) w.minimized = false;
  if (plasma6) workspace.activeWindow = w;
  else workspace.activeClient = w;
  found = true;
  break;
}
callDBus(service, path, iface, "Activated", JSON.stringify({ request: request, found: found }));
})();
)js";
}

}  // namespace quindle::platform::desktop::kwin
