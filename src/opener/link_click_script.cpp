#include "opener/link_click_script.h"

namespace velmora::opener {

// Listens on the window in the bubbling phase, so that it runs after the page's own listeners
// and sees whether one of them took the click (default prevented or propagation stopped).
// The transport is looked up at click time: it may be installed after this script.
std::string_view link_click_script() {
  return R"js((() => {
  const openableSchemes = ["http:", "https:", "mailto:", "tel:"];
  const isBlank = (target) => typeof target === "string" && target.toLowerCase() === "_blank";
  const baseTarget = () => {
    const base = document.querySelector("base[target]");
    return base === null ? "" : base.target;
  };
  const findLink = (event) => {
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) {
        return node;
      }
    }
    return null;
  };
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = findLink(event);
    if (link === null) return;
    if (!isBlank(link.target) && !isBlank(baseTarget()) && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!openableSchemes.includes(url.protocol)) return;
    const ipc = window.__VLM_IPC__;
    if (typeof ipc !== "object" || ipc === null || typeof ipc.invoke !== "function") return;
    event.preventDefault();
    Promise.resolve(ipc.invoke("opener:open_url", { url: url.href })).catch(() => {});
  });
})();
)js";
}

}  // namespace velmora::opener
