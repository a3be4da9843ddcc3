#!/usr/bin/python3
"""Records the launcher entry protocol's Update signals on the test's private bus, as a dock
would hear them: one JSON object a line in RECORD, with the sender, the app's address and the
properties.

    launcher_listener.py RECORD
"""
import json
import sys

from gi.repository import Gio, GLib


def main():
    record = open(sys.argv[1], "a", buffering=1)
    loop = GLib.MainLoop()

    def on_update(connection, sender, path, interface, signal, params):
        app_uri, properties = params.unpack()
        record.write(json.dumps({"sender": sender, "path": path, "app_uri": app_uri,
                                 "properties": properties}) + "\n")

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, on_update)
    # The test waits for this name before it starts the app, so no Update is missed.
    Gio.bus_own_name_on_connection(bus, "io.vimo.test.LauncherListener",
                                   Gio.BusNameOwnerFlags.NONE, None, None)
    loop.run()


if __name__ == "__main__":
    main()
