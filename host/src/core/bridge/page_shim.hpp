// The page-side half of the command bridge, injected before the UI's own scripts run.
#pragma once
#include <string_view>

namespace pellora {

// Gives the page `window.__PELLORA__.invoke(cmd, args, options)` and `.call(cmd, args, options)`.
// Calls travel as JSON text (much cheaper than structured values); replies come back as a JSON
// envelope. invoke resolves with the value and rejects with the plain error string, never with an
// Error object; call always resolves, with the envelope itself: {ok: true, value} or
// {ok: false, error, code}, the code from the shared error table. Also turns clicks on links that
// would open a new window into open_url calls, which the permission check then rules on.
inline constexpr std::string_view kBridgeShim = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora;
  if (!handler || window.__PELLORA__) return;
  // A transport failure (the host never answered) reads as an envelope too. The host answers a
  // message it could not read without a code; that failure is message.malformed.
  const send = (cmd, args = {}, options) =>
    handler.postMessage(JSON.stringify({ cmd: String(cmd), args: args ?? {}, options: options ?? null })).then(
      (text) => {
        const reply = JSON.parse(text);
        if (!reply.ok && reply.code === undefined) reply.code = 'message.malformed';
        return reply;
      },
      (e) => ({ ok: false, error: (e && e.message) || String(e), code: 'bridge.unavailable' }));
  const invoke = (cmd, args, options) =>
    send(cmd, args, options).then((reply) => {
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const call = (cmd, args, options) =>
    send(cmd, args, options).catch((e) => ({ ok: false, error: String((e && e.message) || e), code: 'internal' }));
  Object.defineProperty(window, '__PELLORA__', {
    value: Object.freeze({ invoke, call }), writable: false, configurable: false, enumerable: false,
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
