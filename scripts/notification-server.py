#!/usr/bin/python3
"""A desktop notification server for tests: records every notification it is asked to show, one
JSON line each in $XDG_RUNTIME_DIR/notifications.jsonl, and lets tests click one or hold replies.

org.freedesktop.Notifications is the interface applications call. org.pellora.Test, on the same
object, is for tests only:
  Invoke(id, action)  the user clicks: ActivationToken, ActionInvoked, then NotificationClosed(2)
  HoldReplies(hold)   while true, Notify calls wait unanswered (a slow server); false answers them
  SetCapabilities(caps)  what GetCapabilities answers from now on (e.g. with "body-markup")
"""
import json
import os
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.pellora.Test">
    <method name="Invoke"><arg type="u" name="id" direction="in"/><arg type="s" name="action" direction="in"/></method>
    <method name="HoldReplies"><arg type="b" name="hold" direction="in"/></method>
    <method name="SetCapabilities"><arg type="as" name="caps" direction="in"/></method>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"
LOG = os.path.join(os.environ.get("XDG_RUNTIME_DIR") or "/tmp", "notifications.jsonl")
# Reasons of NotificationClosed.
DISMISSED, CLOSED_BY_CALL = 2, 3

state = {"next_id": 1, "open": {}, "hold": False, "held": [], "caps": ["actions", "body"]}


def simple_hints(hints):
    """The hints a test can compare: texts, numbers and booleans; image data and the like dropped."""
    return {k: v for k, v in hints.items() if isinstance(v, (str, int, float, bool))}


def record(entry):
    with open(LOG, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry, ensure_ascii=False) + "\n")


def notify(params):
    app_name, replaces_id, app_icon, summary, body, actions, hints, _timeout = params.unpack()
    if replaces_id and replaces_id in state["open"]:
        nid = replaces_id
    else:
        nid = state["next_id"]
        state["next_id"] += 1
    state["open"][nid] = actions
    record({"id": nid, "app_name": app_name, "app_icon": app_icon, "summary": summary, "body": body,
            "actions": actions, "hints": simple_hints(hints)})
    return nid


def emit(conn, signal, signature, args):
    conn.emit_signal(None, PATH, IFACE, signal, GLib.Variant(signature, args))


def on_call(conn, sender, path, iface, method, params, invocation):
    if iface == IFACE and method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (state["caps"],)))
    elif iface == IFACE and method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("pellora-test", "pellora", "1.0", "1.2")))
    elif iface == IFACE and method == "Notify":
        if state["hold"]:
            state["held"].append((params, invocation))
        else:
            invocation.return_value(GLib.Variant("(u)", (notify(params),)))
    elif iface == IFACE and method == "CloseNotification":
        (nid,) = params.unpack()
        if state["open"].pop(nid, None) is not None:
            emit(conn, "NotificationClosed", "(uu)", (nid, CLOSED_BY_CALL))
        invocation.return_value(None)
    elif method == "Invoke":
        nid, action = params.unpack()
        if nid not in state["open"]:
            invocation.return_dbus_error("org.pellora.Test.Error.UnknownId", f"no open notification {nid}")
            return
        # The order a desktop shell uses: the token first, then the action, then the close.
        emit(conn, "ActivationToken", "(us)", (nid, f"pellora-test-{nid}"))
        emit(conn, "ActionInvoked", "(us)", (nid, action))
        del state["open"][nid]
        emit(conn, "NotificationClosed", "(uu)", (nid, DISMISSED))
        invocation.return_value(None)
    elif method == "HoldReplies":
        (state["hold"],) = params.unpack()
        if not state["hold"]:
            held, state["held"] = state["held"], []
            for p, inv in held:
                inv.return_value(GLib.Variant("(u)", (notify(p),)))
        invocation.return_value(None)
    elif method == "SetCapabilities":
        (state["caps"],) = params.unpack()
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        conn.register_object(PATH, interface, on_call, None, None)


def on_lost(*_):
    print("notification-server: could not own org.freedesktop.Notifications", file=sys.stderr)
    loop.quit()


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, None, on_lost)
loop.run()
