#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A recording desktop notification service for tests, on the session bus of its environment.

It owns org.freedesktop.Notifications and answers it as a notification daemon would, recording
every call; it also records the launcher entry updates (com.canonical.Unity.LauncherEntry) any
client sends. Tests drive and read it through a second interface on the same object:

  social.tovanu.Test.NotificationRecorder.Records() -> s   every record so far, as a JSON array:
      {"call": "Notify", "id", "app_name", "replaces_id", "app_icon", "summary", "body",
       "actions": [...], "hints": {"desktop-entry", "image-path", ...: strings, numbers, booleans}}
      {"call": "CloseNotification", "id"}
      {"call": "LauncherUpdate", "app_uri", "count", "count_visible"}
  social.tovanu.Test.NotificationRecorder.Invoke(u id, s action)
      as a click: ActionInvoked(id, action), then NotificationClosed(id, 2) ("default" is a click
      on the notification itself)

Usage: notification_service.py   (ends on SIGTERM or SIGINT, or when the bus goes)
Needs python3-gi (Debian).
"""
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetCapabilities"><arg direction="out" type="as" name="caps"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="social.tovanu.Test.NotificationRecorder">
    <method name="Records"><arg direction="out" type="s"/></method>
    <method name="Invoke"><arg direction="in" type="u"/><arg direction="in" type="s"/></method>
  </interface>
</node>
"""

records = []
next_id = 0


def plain(value):
    """A hint's value as JSON can hold it; anything else (image data) as its type."""
    unpacked = value.unpack() if isinstance(value, GLib.Variant) else value
    return unpacked if isinstance(unpacked, (str, int, float, bool)) else "<%s>" % value.get_type_string()


def emit(connection, member, args):
    connection.emit_signal(None, PATH, NAME, member, args)


def on_call(connection, sender, path, interface, method, params, invocation):
    global next_id
    if method == "Notify":
        app_name, replaces_id, app_icon, summary, body, actions, hints, _ = params.unpack()
        nid = replaces_id
        if not nid:
            next_id += 1
            nid = next_id
        hints_variant = params.get_child_value(6)
        hint_values = {}
        for i in range(hints_variant.n_children()):
            entry = hints_variant.get_child_value(i)
            hint_values[entry.get_child_value(0).get_string()] = plain(entry.get_child_value(1).get_variant())
        records.append({"call": "Notify", "id": nid, "app_name": app_name, "replaces_id": replaces_id,
                        "app_icon": app_icon, "summary": summary, "body": body, "actions": list(actions),
                        "hints": hint_values})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        records.append({"call": "CloseNotification", "id": nid})
        invocation.return_value(None)
        emit(connection, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("recorder", "tovanu tests", "1", "1.2")))
    elif method == "Records":
        invocation.return_value(GLib.Variant("(s)", (json.dumps(records),)))
    elif method == "Invoke":
        nid, action = params.unpack()
        invocation.return_value(None)
        emit(connection, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
        emit(connection, "NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_launcher_update(connection, sender, path, interface, member, params):
    app_uri, properties = params.unpack()
    records.append({"call": "LauncherUpdate", "app_uri": app_uri, "count": properties.get("count"),
                    "count_visible": properties.get("count-visible")})


def main():
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    connection.set_exit_on_close(False)
    connection.connect("closed", lambda *_: loop.quit())
    for interface in info.interfaces:
        connection.register_object(PATH, interface, on_call, None, None)
    connection.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                Gio.DBusSignalFlags.NONE, on_launcher_update)

    def lost(*_):
        print("notification_service: cannot own " + NAME, file=sys.stderr)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, None, lost)
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, number, lambda *_: loop.quit() or False)
    loop.run()


if __name__ == "__main__":
    main()
