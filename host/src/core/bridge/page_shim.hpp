// The page-side half of the command bridge, injected before the UI's own scripts run.
#pragma once
#include <string_view>

namespace pellora {

// Gives the page `window.__PELLORA__.invoke(cmd, args, options)`. Calls travel as JSON text (much
// cheaper than structured values); replies come back as a JSON envelope so that a failure rejects
// with the plain error string, never with an Error object. Also turns clicks on links that would
// open a new window into open_url calls, which the permission check then rules on.
inline constexpr std::string_view kBridgeShim = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora;
  if (!handler || window.__PELLORA__) return;
  const invoke = (cmd, args = {}, options) =>
    handler.postMessage(JSON.stringify({ cmd: String(cmd), args: args ?? {}, options: options ?? null })).then(
      (text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (e) => { throw (e && e.message) || String(e); });
  Object.defineProperty(window, '__PELLORA__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
  // Bubbling on window runs after the document's own handlers, so a click the page handled is left alone.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = e.composedPath().find((el) => el && el.tagName === 'A' && el.href);
    if (!link || !(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href, location.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error('Opening a link failed:', err));
  });
})();)JS";

}  // namespace pellora
