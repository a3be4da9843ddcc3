"""A file manager on the session bus for tests: org.freedesktop.FileManager1 whose ShowItems
writes each call's addresses as one JSON line to the file named by argv[1]."""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" name="uris" direction="in"/>
<arg type="s" name="startup_id" direction="in"/></method>
</interface></node>"""


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, _startup_id = parameters.unpack()
    with open(sys.argv[1], "a") as record:
        record.write(json.dumps(uris) + "\n")
    invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, None, None)
GLib.MainLoop().run()
