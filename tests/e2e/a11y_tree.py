#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the accessibility tree of a running client through AT-SPI, as a screen reader does.

Runs with Debian's python3 (python3-gi and gir1.2-atspi-2.0) in the client's display and D-Bus
session (DISPLAY, DBUS_SESSION_BUS_ADDRESS). Prints the client's nodes as JSON, one object per
node: its role, name, states, the roles of the nodes above it, whether it is shown and the title of the page it is in. Exits with 3 while the client
has not joined the accessibility bus yet.

Usage: a11y_tree.py --pid PID [--activate ROLE=NAME]
  --activate: performs the first action (a click) of the first node with that role and name
"""

import argparse
import json
import sys

sys.dont_write_bytecode = True
import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# A page's tree is a few hundred nodes; this bounds a walk that went wrong.
MAX_NODES = 5000
MAX_DEPTH = 60
INTERACTIVE = {"push button", "toggle button", "entry", "text", "password text", "menu item", "check menu item",
               "radio menu item", "link", "check box", "radio button", "list item", "combo box", "switch"}
STATES = {
    "focused": Atspi.StateType.FOCUSED,
    "showing": Atspi.StateType.SHOWING,
    "checked": Atspi.StateType.CHECKED,
    "pressed": Atspi.StateType.PRESSED,
    "expanded": Atspi.StateType.EXPANDED,
    "busy": Atspi.StateType.BUSY,
    "selected": Atspi.StateType.SELECTED,
}


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def walk(root):
    nodes = []
    stack = [(root, [], True, None)]
    while stack and len(nodes) < MAX_NODES:
        node, above, shown_above, document = stack.pop()
        try:
            role = node.get_role_name()
            name = node.get_name() or ""
            states = node.get_state_set()
            count = node.get_child_count()
        except gi.repository.GLib.Error:
            continue  # gone while being read
        # Shown: on screen with everything above it (a hidden page's nodes may still say "showing").
        shown = shown_above and (role == "application" or states.contains(Atspi.StateType.SHOWING))
        entry = {"role": role, "name": name, "above": above, "shown": shown, "document": document,
                 "states": [key for key, state in STATES.items() if states.contains(state)], "node": node}
        try:
            attributes = node.get_attributes() or {}
        except gi.repository.GLib.Error:
            attributes = {}
        if "live" in attributes or "container-live" in attributes:
            entry["live"] = attributes.get("live") or attributes.get("container-live")
        nodes.append(entry)
        if len(above) >= MAX_DEPTH:
            continue
        children = []
        for index in range(min(count, MAX_NODES)):
            try:
                child = node.get_child_at_index(index)
            except gi.repository.GLib.Error:
                child = None
            if child is not None:
                children.append((child, above + [role], shown, name if role == "document web" else document))
        stack.extend(reversed(children))
    return nodes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--activate")
    args = parser.parse_args()
    Atspi.init()
    app = application(args.pid)
    if app is None:
        return 3
    nodes = walk(app)
    # The controls' states once more, asked afresh: cached ones may lag behind the focus.
    for entry in nodes:
        if entry["role"] in INTERACTIVE:
            try:
                entry["node"].clear_cache()
                states = entry["node"].get_state_set()
            except (gi.repository.GLib.Error, AttributeError):
                continue
            entry["states"] = [key for key, state in STATES.items() if states.contains(state)]
    if args.activate:
        role, name = args.activate.split("=", 1)
        for entry in nodes:
            if entry["role"] == role and entry["name"] == name:
                action = entry["node"].get_action_iface()
                if action is None or not action.do_action(0):
                    print(f"{args.activate} cannot be activated", file=sys.stderr)
                    return 1
                break
        else:
            print(f"no {args.activate}", file=sys.stderr)
            return 1
    for entry in nodes:
        del entry["node"]
    json.dump(nodes, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
