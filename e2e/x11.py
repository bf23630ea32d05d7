#!/usr/bin/python3
"""X11 helper for the end-to-end tests: finds the main window and asks it to close as a window
manager would (WM_DELETE_WINDOW), reports whether it is mapped, prints its WM_CLASS, or resizes it."""
import sys
import time

from Xlib import X, display, protocol


def main_window(d):
    root = d.screen().root
    for w in root.query_tree().children:
        # Found by its title, as a user sees it, so that the class stays free to be checked.
        try:
            name = w.get_wm_name()
            geo = w.get_geometry()
        except Exception:
            continue
        if name == "Pellora" and geo.width >= 300:
            return w
    return None


def run(cmd):
    d = display.Display()
    w = main_window(d)
    if w is None:
        print("missing")
        return
    if cmd == "close":
        proto = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=proto, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        d.flush()
        print("sent")
    elif cmd == "state":
        attrs = w.get_attributes()
        geo = w.get_geometry()
        print({X.IsViewable: "viewable", X.IsUnmapped: "unmapped", X.IsUnviewable: "unviewable"}[attrs.map_state],
              f"{geo.width}x{geo.height}")
    elif cmd == "class":
        print(" ".join(w.get_wm_class() or ()))
    elif cmd.startswith("resize="):
        # Without a window manager a configure request takes effect as sent.
        width, height = (int(v) for v in cmd[len("resize="):].split("x"))
        w.configure(width=width, height=height)
        d.sync()
        print("resized")


if __name__ == "__main__":
    run(sys.argv[1])
