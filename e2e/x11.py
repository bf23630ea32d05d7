#!/usr/bin/python3
"""X11 helper for the end-to-end tests: finds the main window and asks it to close as a window
manager would (WM_DELETE_WINDOW), reports whether it is mapped, prints its WM_CLASS, resizes it, or
writes what it shows on the display to a PNG file."""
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


def write_png(path, width, height, bgrx):
    # Imported here, so the commands the tests send many times stay quick to start.
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib

    # The X server hands 32-bit pixels in BGRX order; the pixbuf wants RGB.
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(
        GLib.Bytes.new(bytes(rgb)), GdkPixbuf.Colorspace.RGB, False, 8, width, height, width * 3)
    pixbuf.savev(path, "png", [], [])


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
    elif cmd.startswith("snapshot="):
        # Read from the display, not through the web view: the pixels the user would see.
        geo = w.get_geometry()
        image = w.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF)
        write_png(cmd[len("snapshot="):], geo.width, geo.height, image.data)
        print("written")


if __name__ == "__main__":
    run(sys.argv[1])
