#!/usr/bin/python3
"""A freedesktop notification service for the end-to-end tests, on the test's private bus.

    notification_service.py RECORD [--no-actions] [--body-markup] [--keep N]

Owns org.freedesktop.Notifications and appends every Notify and CloseNotification it gets to
RECORD as one JSON object a line. Without --no-actions it lists "actions" among its capabilities,
with --body-markup also "body-markup" (GNOME Shell's and Plasma's services read the body as
markup).
With --keep N it shows at most N notifications: older ones expire (NotificationClosed, reason 1)
as a real service's do.

The test drives it through a second interface on the same object, io.vimo.test.Notifications:
Click(id) emits ActionInvoked(id, "default") as a user's click would, and Shown() answers the ids
it still shows.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name"/><arg type="u" name="replaces_id"/>
      <arg type="s" name="app_icon"/><arg type="s" name="summary"/><arg type="s" name="body"/>
      <arg type="as" name="actions"/><arg type="a{sv}" name="hints"/>
      <arg type="i" name="expire_timeout"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="io.vimo.test.Notifications">
    <method name="Click"><arg type="u" name="id"/></method>
    <method name="Shown"><arg type="au" direction="out"/></method>
  </interface>
</node>"""
PATH = "/org/freedesktop/Notifications"


def main():
    record_path = sys.argv[1]
    actions = "--no-actions" not in sys.argv
    markup = "--body-markup" in sys.argv
    keep = int(sys.argv[sys.argv.index("--keep") + 1]) if "--keep" in sys.argv else None
    record = open(record_path, "a", buffering=1)
    shown = []  # ids, oldest first
    next_id = [1]
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def emit(connection, name, signature, values):
        connection.emit_signal(None, PATH, "org.freedesktop.Notifications", name,
                               GLib.Variant(signature, values))

    def close(connection, nid, reason):
        if nid in shown:
            shown.remove(nid)
            emit(connection, "NotificationClosed", "(uu)", (nid, reason))

    def on_call(connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "GetCapabilities":
            capabilities = (["body"] + (["actions"] if actions else [])
                            + (["body-markup"] if markup else []))
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("vimo-test", "vimo", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, icon, summary, body, action_list, hints, timeout = args
            nid = next_id[0]
            next_id[0] += 1
            record.write(json.dumps({
                "call": "Notify", "id": nid, "app_name": app_name, "app_icon": icon,
                "summary": summary, "body": body, "actions": action_list,
                "hints": {key: value for key, value in hints.items()}, "sender": sender,
            }) + "\n")
            shown.append(nid)
            invocation.return_value(GLib.Variant("(u)", (nid,)))
            if keep is not None:
                while len(shown) > keep:
                    close(connection, shown[0], 1)
        elif method == "CloseNotification":
            (nid,) = args
            record.write(json.dumps({"call": "CloseNotification", "id": nid}) + "\n")
            invocation.return_value(None)
            close(connection, nid, 3)
        elif method == "Click":
            (nid,) = args
            emit(connection, "ActionInvoked", "(us)", (nid, "default"))
            invocation.return_value(None)
        elif method == "Shown":
            invocation.return_value(GLib.Variant("(au)", (list(shown),)))

    def on_bus(connection, name):
        for interface in node.interfaces:
            connection.register_object(PATH, interface, on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
