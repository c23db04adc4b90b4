#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end journeys through the real client, driven as a user drives it.

The client runs under a private X server with a throw-away HOME. Input is only keyboard and
mouse through xdotool; results are read only where a user or a server can see them: the window
title, servers.json, the demo servers' request logs, the system URL handler and the screen.

Usage: journeys.py --client build/tovanu --demo-server build/tools/demo-server/tovanu-demo-server
                   [--results DIR] [--all-screenshots]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Processes, start_demo_server, start_private_bus, start_xvfb  # noqa: E402

# The main window's inner size; pages cover all of it and draw a 44 px title bar at the top.
CONTENT_WIDTH = 1280
TITLE_BAR_MIDDLE = 22
# Keyboard order of a demo server page: switcher, Home, About, Heavy, then the session link
# ("Sign in" or "Sign out"), the three window buttons, and the main content.
TABS_TO_SESSION_LINK = 5
TABS_TO_CONTENT = 8
# Start page with servers listed: theme, the three window buttons, "Add a server", then per
# row the row itself, its notifications switch, the Open and the remove button.
TABS_TO_FIRST_ROW = 6
TABS_PER_ROW = 4

APP_DIR = "social.tovanu.Desktop"

# The accessibility tree is read by a11y_tree.py in Debian's python3, which has python3-gi.
A11Y_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_tree.py")
A11Y_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# What a user operates: each needs a name a screen reader can say.
INTERACTIVE = {"push button", "toggle button", "entry", "password text", "menu item", "check menu item",
               "radio menu item", "link", "check box", "radio button", "list item", "combo box", "switch",
               "spin button", "slider"}


class StepFailed(Exception):
    pass


def wait_until(what, probe, timeout=20.0, interval=0.1, observed=None):
    """Polls probe() until it returns something true; fails with what was last seen."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            seen = f" (last seen: {observed()})" if observed else ""
            raise StepFailed(f"timed out after {timeout:g} s waiting for {what}{seen}")
        time.sleep(interval)


def changed(before, now):
    """The share of pixels that differ between two grabs of one region (1.0: not comparable)."""
    if not before or len(before) != len(now):
        return 1.0
    pixels = len(before) // 3
    return sum(before[i:i + 3] != now[i:i + 3] for i in range(0, len(before), 3)) / pixels


def describe(nodes):
    return "; ".join(f"{n['role']} {n['name']!r}" + (f" [{','.join(n['states'])}]" if n["states"] else "")
                     for n in nodes)


def unnamed(nodes):
    """The interactive nodes without a name, and where they are."""
    return [f"{n['role']} in {' > '.join(n['above'][-3:])}" for n in nodes
            if n["role"] in INTERACTIVE and not n["name"].strip()]


def named(nodes, role, name):
    return [n for n in nodes if n["role"] == role and n["name"] == name]


def expect(condition, message):
    if not condition:
        raise StepFailed(message)


# ---- display and servers -----------------------------------------------------------------------

class Display:
    """A private Xvfb with its own D-Bus session; xdotool, xprop and import work on it."""

    gdk_backend = "x11"

    def __init__(self, procs, workdir):
        self.name = start_xvfb(procs)
        self.env = dict(os.environ, DISPLAY=self.name, LC_ALL="C.UTF-8")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.bus = start_private_bus(procs, workdir, env=self.env)

    def run(self, *args, check=True):
        done = subprocess.run(args, env=self.env, capture_output=True, timeout=30)
        if check and done.returncode != 0:
            raise StepFailed(f"{' '.join(args)} failed: {done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode(errors="replace")

    def xdotool(self, *args):
        return self.run("xdotool", *args)

    def windows(self):
        """Mapped top-level windows of the client: the main window, and menus while they show."""
        out = self.run("xdotool", "search", "--onlyvisible", "--classname", r"^social\.tovanu\.Desktop$", check=False)
        return [line for line in out.split() if line]

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def position(self, window):
        """The window's top-left corner on the screen (the client places it centred)."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def title(self, window):
        out = self.run("xprop", "-id", window, "-notype", "_NET_WM_NAME", check=False)
        match = re.search(r'= "(.*)"\s*$', out)
        if not match:
            return None
        # xprop escapes quotes, backslashes and, in some locales, non-ASCII bytes as octal.
        raw = re.sub(rb"\\([0-7]{3}|.)",
                     lambda m: bytes([int(m.group(1), 8)]) if len(m.group(1)) == 3 else m.group(1),
                     match.group(1).encode("utf-8"))
        return raw.decode("utf-8", errors="replace")

    def grab(self, x, y, width, height):
        """The screen's pixels in a rectangle, as raw RGB bytes."""
        done = subprocess.run(["import", "-silent", "-window", "root", "-crop",
                               f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-"],
                              env=self.env, capture_output=True, timeout=30)
        return done.stdout if done.returncode == 0 else b""

    def screenshot(self, path):
        subprocess.run(["import", "-silent", "-window", "root", path], env=self.env,
                       capture_output=True, timeout=30)


class DemoServers:
    """Two demo server instances; their request logs are what the servers observed."""

    def __init__(self, procs, binary, workdir):
        self.proc, self.urls = start_demo_server(procs, binary, "--log", f"{workdir}/demo-requests.log",
                                                 instances=2)
        # Cookies belong to a host, whatever the port: on one host the client cannot tell whose
        # sign-in a cookie is. Real servers live on hosts of their own; so does the second here.
        self.urls[1] = self.urls[1].replace("://127.0.0.1:", "://localhost:", 1)

    def requests(self, server):
        """The requests the server has seen, without the test's own control requests."""
        with urllib.request.urlopen(self.urls[server] + "/demo/requests", timeout=10) as answer:
            lines = json.load(answer)
        return [line for line in lines if not line.split(" ", 1)[-1].startswith("/demo/")]

    def mark(self, server):
        return len(self.requests(server))

    def since(self, server, mark):
        return self.requests(server)[mark:]


# ---- the user's session ------------------------------------------------------------------------

class Session:
    display_type = Display  # wayland.py runs the same session in a Wayland compositor

    def __init__(self, args, workdir, results, procs):
        self.args = args
        self.results = results
        self.procs = procs
        self.display = self.display_type(self.procs, workdir)
        self.demo = DemoServers(self.procs, args.demo_server, workdir)
        self.home = os.path.join(workdir, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.config_home = os.path.join(self.home, ".config")
        runtime = os.path.join(workdir, "run")
        for path in (self.data_home, self.config_home, os.path.join(self.home, ".cache"), runtime):
            os.makedirs(path, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.store = os.path.join(self.data_home, APP_DIR, "servers.json")
        self.opened_log = os.path.join(workdir, "opened-urls.txt")
        self.client_env = dict(
            self.display.env,
            DBUS_SESSION_BUS_ADDRESS=self.display.bus,
            HOME=self.home,
            XDG_DATA_HOME=self.data_home,
            XDG_CONFIG_HOME=self.config_home,
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            XDG_RUNTIME_DIR=runtime,
            GDK_BACKEND=self.display.gdk_backend,
            NO_AT_BRIDGE="1",
            LIBGL_ALWAYS_SOFTWARE="1",
            # WebKit's sandbox needs user namespaces, which a root test run does not get.
            WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1",
        )
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER"):
            self.client_env.pop(name, None)
        self.client = None
        self.client_starts = 0
        self.window = None

    # -- the client process

    def start_client(self, accessible=False):
        """accessible: with GTK's accessibility bridge on, so that a11y_tree.py can read the client."""
        self.client_starts += 1
        log = open(os.path.join(self.results, f"client-run{self.client_starts}.log"), "w")
        env = dict(self.client_env)
        if accessible:
            env.pop("NO_AT_BRIDGE")
        self.client = self.procs.start([self.args.client], env=env,
                                       stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.window = wait_until("the client's main window", self.find_main_window, timeout=30)

    def find_main_window(self):
        expect(self.client.poll() is None, f"the client exited with status {self.client.returncode}")
        for window in self.display.windows():
            try:
                width, _ = self.display.geometry(window)
            except StepFailed:
                continue
            if width >= 600:  # menus are small; the main window is not
                return window
        return None

    def wait_client_exit(self, timeout=20):
        wait_until("the client to exit", lambda: self.client.poll() is not None, timeout=timeout)
        return self.client.returncode

    def save_request_logs(self):
        """What each server saw, for reading a failure afterwards."""
        for server, url in enumerate(self.demo.urls):
            try:
                lines = self.demo.requests(server)
            except OSError:
                continue
            with open(os.path.join(self.results, f"requests-{host_of(url).replace(':', '-')}.txt"), "w") as file:
                file.write(f"{url}\n" + "".join(line + "\n" for line in lines))

    # -- what the user sees

    def title(self):
        return self.display.title(self.window)

    def wait_title(self, expected, timeout=20):
        wait_until(f'the window title "{expected}"', lambda: self.title() == expected,
                   timeout=timeout, observed=self.title)

    def inset(self):
        """Offset of the page from the window's corner (GTK keeps a resize border around it)."""
        width, _ = self.display.geometry(self.window)
        return max(0, (width - CONTENT_WIDTH) // 2)

    def content_region(self, x, y, width, height):
        left = self.inset()
        return (left + x if x >= 0 else left + CONTENT_WIDTH + x, left + y, width, height)

    def wait_painted(self, x, y, width, height, what, timeout=20):
        """Waits until a part of the page shows something and holds still for a moment."""
        left, top, width, height = self.content_region(x, y, width, height)
        window_x, window_y = self.display.position(self.window)
        region = (window_x + left, window_y + top, width, height)
        previous = [None]

        def settled():
            pixels = self.display.grab(*region)
            same = pixels and pixels == previous[0]
            previous[0] = pixels
            return same and len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3))) > 1

        wait_until(what, settled, timeout=timeout, interval=0.25)

    def title_bar_pixels(self):
        """What the left part of the page's title bar shows (switcher, navigation), as raw pixels."""
        left, top, width, height = self.content_region(0, 0, 400, 44)
        window_x, window_y = self.display.position(self.window)
        return self.display.grab(window_x + left, window_y + top, width, height)

    def wait_server_page(self, server, mark):
        """A server page has loaded its script (the server saw it) and drawn its title bar."""
        wait_until(f"{self.demo.urls[server]} to serve the page's script",
                   lambda: "GET /app.js" in self.demo.since(server, mark),
                   observed=lambda: self.demo.since(server, mark))
        self.wait_painted(0, 0, CONTENT_WIDTH, 44, "the page's title bar")

    # -- what the user does

    def focus_window(self):
        # There is no window manager: give the window the focus as one would on activation.
        self.display.xdotool("windowfocus", "--sync", self.window)

    def click(self, x, y):
        """Clicks at page coordinates; a negative x counts from the right edge."""
        px, py, _, _ = self.content_region(x, y, 1, 1)
        self.display.xdotool("mousemove", "--window", self.window, str(px), str(py))
        self.display.xdotool("click", "1")

    def type(self, text):
        self.display.xdotool("type", "--delay", "25", text)

    def keys(self, *keys):
        self.display.xdotool("key", "--delay", "60", *keys)

    def tab(self, times):
        self.keys(*(["Tab"] * times))

    def choose_from_switcher(self, *keys):
        """Pops the server's switcher (top-left of its title bar) and picks an item by keyboard."""
        self.click(60, TITLE_BAR_MIDDLE)
        wait_until("the server switcher menu", lambda: len(self.display.windows()) >= 2, timeout=10,
                   observed=self.display.windows)
        self.keys(*keys)
        wait_until("the menu to close", lambda: len(self.display.windows()) == 1, timeout=10)

    def close_window(self):
        """The close button at the right end of the page's title bar."""
        self.click(-23, TITLE_BAR_MIDDLE)

    # -- what a screen reader sees (a client started with accessible=True)

    def tree(self, activate=None):
        """The client's accessibility nodes (see a11y_tree.py); [] while it has not joined the bus."""
        args = [A11Y_PYTHON, A11Y_TREE, "--pid", str(self.client.pid)]
        if activate:
            args += ["--activate", activate]
        env = dict(self.display.env, DBUS_SESSION_BUS_ADDRESS=self.display.bus)
        done = subprocess.run(args, env=env, capture_output=True, timeout=60)
        if done.returncode == 3:
            return []
        if done.returncode != 0:
            raise StepFailed(f"a11y_tree.py failed: {done.stderr.decode(errors='replace').strip()}")
        return json.loads(done.stdout)

    def wait_tree(self, what, condition, timeout=30):
        """Reads the tree until condition(nodes) holds; returns the nodes."""
        last = [[]]

        def probe():
            last[0] = self.tree()
            return last[0] if last[0] and condition(last[0]) else None

        return wait_until(what, probe, timeout=timeout, interval=0.3,
                          observed=lambda: describe(n for n in last[0] if n["role"] in INTERACTIVE))

    # -- what is stored

    def stored(self):
        try:
            with open(self.store) as file:
                return json.load(file)
        except FileNotFoundError:
            return None
        except ValueError:
            return "unreadable"

    def origins(self):
        stored = self.stored()
        return [record.get("origin") for record in stored.get("servers", [])] \
            if isinstance(stored, dict) else None

    def opened_urls(self):
        try:
            with open(self.opened_log) as file:
                return [line.rstrip("\n") for line in file]
        except FileNotFoundError:
            return []

    def register_url_recorder(self):
        """Makes a recording script the user's default handler for web and mail links."""
        script = os.path.join(os.path.dirname(self.opened_log), "record-url")
        with open(script, "w") as file:
            file.write(f'#!/bin/sh\nprintf \'%s\\n\' "$1" >> "{self.opened_log}"\n')
        os.chmod(script, 0o755)
        applications = os.path.join(self.data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "e2e-url-recorder.desktop"), "w") as file:
            file.write("[Desktop Entry]\nType=Application\nName=URL recorder\nNoDisplay=true\n"
                       f"Exec={script} %u\n"
                       "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as file:
            file.write("[Default Applications]\n"
                       "x-scheme-handler/http=e2e-url-recorder.desktop\n"
                       "x-scheme-handler/https=e2e-url-recorder.desktop\n"
                       "x-scheme-handler/mailto=e2e-url-recorder.desktop\n")


# ---- the journeys ------------------------------------------------------------------------------

def after(requests, request):
    """The requests that followed the first one equal to request (none if it never came)."""
    return requests[requests.index(request) + 1:] if request in requests else []


def host_of(url):
    return url.split("://", 1)[1]


def journeys(s):
    one, two = s.demo.urls
    title_one = f"Demo One · {host_of(one)}"
    title_two = f"Demo Two · {host_of(two)}"
    steps = []

    def step(name, recovers=False):
        """recovers: the step puts things right after a failure, so the journey can go on."""
        def add(function):
            steps.append((name, function, recovers))
            return function
        return add

    @step("first start shows the connect view")
    def _():
        s.register_url_recorder()
        s.start_client()
        s.wait_title("Tovanu")
        s.wait_painted(0, 60, CONTENT_WIDTH, 200, "the connect view's heading")
        expect(s.stored() is None, f"servers.json exists before any server was added: {s.stored()}")

    @step("typing at first start goes into the address field", recovers=True)
    def _():
        # The window is focused at creation and the connect view puts the focus in its field,
        # so a user can type the address at once.
        s.focus_window()
        mark = s.demo.mark(0)
        s.type(one)
        try:
            wait_until(f"a preview request to {one}",
                       lambda: "GET /api/v1/instance" in s.demo.since(0, mark), timeout=5)
        except StepFailed:
            # Go on as a user would, by clicking into the field, so the later journeys still run.
            s.click(CONTENT_WIDTH // 2 - 20, 321)
            s.keys("ctrl+a", "BackSpace")
            s.type(one)
            raise StepFailed("typing right after the first start did not reach the address field "
                             "(no preview request); clicking into the field first makes it work")

    @step("typing a server address previews it")
    def _():
        wait_until(f"{one} to be asked for its instance and cover image",
                   lambda: {"GET /api/v1/instance", "GET /files/cover.svg"} <= set(s.demo.requests(0)),
                   observed=lambda: s.demo.requests(0))
        expect(s.title() == "Tovanu", f"title changed by the preview: {s.title()!r}")
        expect(s.stored() is None, "a preview alone wrote servers.json")

    @step("Enter connects and opens the server's page")
    def _():
        mark = s.demo.mark(0)
        s.keys("Return")
        s.wait_title(title_one)
        s.wait_server_page(0, mark)
        seen = s.demo.since(0, mark)
        expect("GET /" in seen, f"the server's root page was not loaded: {seen}")
        stored = s.stored()
        expect(stored == {"current": one, "servers": [{"origin": one, "title": "Demo One"}]},
               f"servers.json after connecting: {stored}")

    @step("signing in on the server's page")
    def _():
        mark = s.demo.mark(0)
        s.tab(TABS_TO_SESSION_LINK)
        s.keys("Return")
        wait_until("the sign-in form", lambda: "GET /signin" in s.demo.since(0, mark),
                   observed=lambda: s.demo.since(0, mark))
        s.wait_server_page(0, mark)
        s.type("alice")
        s.keys("Return")
        wait_until("the sign-in to be posted and the home page to follow",
                   lambda: "GET /" in after(s.demo.since(0, mark), "POST /signin"),
                   observed=lambda: s.demo.since(0, mark))
        s.wait_server_page(0, mark)
        expect(s.title() == title_one, f"title after signing in: {s.title()!r}")

    @step('"Add Server…" in the switcher returns to the connect view')
    def _():
        s.choose_from_switcher("Down", "Down", "Return")  # Demo One, then Add Server…
        s.wait_title("Tovanu")

        def first_last_url():
            stored = s.stored()
            servers = stored.get("servers") if isinstance(stored, dict) else None
            return servers[0].get("last_url") if servers else None

        # Where the user was goes to disk a moment after the page is left, not at once.
        wait_until("the page left to be recorded as the server's last page",
                   lambda: first_last_url() == one + "/", timeout=10, observed=s.stored)
        s.wait_painted(0, 60, CONTENT_WIDTH, 200, "the connect view's heading")

    @step("a second server added the same way")
    def _():
        mark = s.demo.mark(1)
        s.type(two)
        wait_until(f"a preview request to {two}",
                   lambda: "GET /api/v1/instance" in s.demo.since(1, mark),
                   observed=lambda: s.demo.since(1, mark))
        s.keys("Return")
        s.wait_title(title_two)
        s.wait_server_page(1, mark)
        stored = s.stored()
        expect(stored["current"] == two and s.origins() == [one, two],
               f"servers.json after the second server: {stored}")

    @step("switch by keyboard: Ctrl+1, then Ctrl+Tab back to the second server")
    def _():
        s.keys("ctrl+1")
        s.wait_title(title_one)
        wait_until("servers.json to name the first server current",
                   lambda: s.stored()["current"] == one, observed=s.stored)
        s.keys("ctrl+Tab")
        s.wait_title(title_two)
        wait_until("servers.json to name the second server current",
                   lambda: s.stored()["current"] == two, observed=s.stored)

    @step('"Manage Servers…" lists both, with the signed-in user of the first')
    def _():
        marks = [s.demo.mark(0), s.demo.mark(1)]
        s.choose_from_switcher("Up", "Return")  # the last item
        s.wait_title("Tovanu")
        for server in (0, 1):
            wait_until(f"the servers view to probe {s.demo.urls[server]}",
                       lambda: "GET /api/v1/instance" in s.demo.since(server, marks[server]),
                       observed=lambda: s.demo.since(server, marks[server]))
        # The first server is asked who is signed in, and the user's avatar is shown.
        wait_until("the profile request and the avatar of the signed-in user",
                   lambda: "GET /api/v1/accounts/profile?htmlContent=false" in s.demo.since(0, marks[0])
                   and any(r.startswith("GET /files/avatar-") for r in s.demo.since(0, marks[0])),
                   observed=lambda: s.demo.since(0, marks[0]))
        s.wait_painted(0, 60, CONTENT_WIDTH, 300, "the server rows")
        expect(len(s.display.windows()) == 1, "more than one window")

    @step("removing the second server (trash button, then confirm)")
    def _():
        s.tab(TABS_TO_FIRST_ROW + TABS_PER_ROW + 3)  # the second row's remove button
        s.keys("Return")  # asks inside the row and puts the focus on Cancel
        s.keys("shift+Tab", "Return")  # Remove
        wait_until("servers.json to list the first server only",
                   lambda: s.origins() == [one], observed=s.stored)
        # The removed server was current; the one before it takes its place.
        expect(s.stored()["current"] == one, f"current after removing: {s.stored()}")
        expect(s.title() == "Tovanu", f"title after removing: {s.title()!r}")

    @step("opening the remaining server from its row")
    def _():
        s.wait_painted(0, 60, CONTENT_WIDTH, 200, "the servers view after the removal")
        s.click(440, 170)  # the first row's name: a click on the row opens the server
        s.wait_title(title_one)
        # The page was kept while hidden, so it shows the home page it was left on.
        s.wait_painted(0, 0, CONTENT_WIDTH, 44, "the page's title bar")

    @step("an external link goes to the system's browser")
    def _():
        mark = s.demo.mark(0)
        s.keys("F5")  # reload, so the keyboard starts at the top of the page
        s.wait_server_page(0, mark)
        # Signed in: same-server new tab, same tab, example.org, mail, telephone.
        s.tab(TABS_TO_CONTENT + 3)
        s.keys("Return")
        wait_until("the browser to be asked for https://example.org/",
                   lambda: s.opened_urls() == ["https://example.org/"], observed=s.opened_urls)
        expect(s.title() == title_one, f"title after the external link: {s.title()!r}")

    @step("a mail link goes to the mail client, a telephone link nowhere")
    def _():
        s.keys("Tab", "Tab", "Return")  # the telephone link first: nothing may open for it
        s.keys("shift+Tab", "Return")  # then the mail link
        wait_until("the mail client to be asked for mailto:demo@example.org",
                   lambda: "mailto:demo@example.org" in s.opened_urls(), observed=s.opened_urls)
        time.sleep(0.5)  # a late launch for the telephone link would show up here
        expect(s.opened_urls() == ["https://example.org/", "mailto:demo@example.org"],
               f"URLs handed to the system: {s.opened_urls()}")

    @step("a new-tab link to the same server stays in the page")
    def _():
        mark = s.demo.mark(0)
        s.keys("shift+Tab", "shift+Tab", "shift+Tab", "Return")  # "About this server", new tab
        wait_until("the page to load /about", lambda: "GET /about" in s.demo.since(0, mark),
                   observed=lambda: s.demo.since(0, mark))
        s.wait_server_page(0, mark)
        expect(len(s.display.windows()) == 1, f"windows of the client: {s.display.windows()}")
        expect(s.title() == title_one, f"title after the link: {s.title()!r}")
        expect(len(s.opened_urls()) == 2, f"the link also went to the system: {s.opened_urls()}")

    @step("the window's close button records where the user was and ends the client")
    def _():
        s.close_window()
        status = s.wait_client_exit()
        expect(status == 0, f"the client exited with status {status}")
        stored = s.stored()
        expect(stored["current"] == one and stored["servers"][0].get("last_url") == one + "/about",
               f"servers.json after closing: {stored}")

    @step("starting again reopens the current server where it was left")
    def _():
        mark = s.demo.mark(0)
        s.start_client()
        s.wait_title(title_one)
        wait_until("the server's /about page", lambda: "GET /about" in s.demo.since(0, mark),
                   observed=lambda: s.demo.since(0, mark))
        s.wait_server_page(0, mark)

    # A same-server image opened in the page's place has none of the web app's controls; the
    # client's keys still lead back, and the image is never what the next start opens.
    @step("image dead end: the cover opened in the page, Alt+Left brings the web app back")
    def _():
        mark = s.demo.mark(0)
        s.keys("alt+Home")
        s.wait_server_page(0, mark)
        bar = s.title_bar_pixels()
        # Signed out since the restart (the sign-in was for the session): the account card's
        # "Sign in", then the links; the cover image is a new-tab link to the same server.
        s.tab(TABS_TO_CONTENT + 1 + 7)
        s.keys("Return")
        wait_until("the image in the page's place", lambda: changed(bar, s.title_bar_pixels()) > 0.2)
        expect(len(s.display.windows()) == 1, f"windows of the client: {s.display.windows()}")
        expect(s.title() == title_one, f"title with the image shown: {s.title()!r}")
        s.keys("alt+Left")
        wait_until("the web app's page back", lambda: changed(bar, s.title_bar_pixels()) < 0.02,
                   observed=lambda: changed(bar, s.title_bar_pixels()))

    @step("ending the client on the image records the web app's page, which the next start opens")
    def _():
        bar = s.title_bar_pixels()
        s.keys("alt+Right")
        wait_until("the image again", lambda: changed(bar, s.title_bar_pixels()) > 0.2)
        s.client.send_signal(signal.SIGTERM)  # as a logout would; the image page has no close button
        expect(s.wait_client_exit() == 0, "the client did not exit cleanly")
        stored = s.stored()
        expect(stored["servers"][0].get("last_url") == one + "/", f"servers.json after the image: {stored}")
        mark = s.demo.mark(0)
        s.start_client()
        s.wait_title(title_one)
        s.wait_server_page(0, mark)
        seen = s.demo.since(0, mark)
        expect(seen and seen[0] == "GET /", f"the first page loaded after the restart: {seen}")

    @step("Ctrl+Enter on a link to another site goes to the browser and the page stays")
    def _():
        bar = s.title_bar_pixels()
        before = s.opened_urls()
        mark = s.demo.mark(0)
        s.focus_window()
        s.tab(TABS_TO_CONTENT + 1 + 9)  # after "Sign in", the last link: example.org/docs, in place
        s.keys("ctrl+Return")
        wait_until("the browser to be asked for https://example.org/docs",
                   lambda: s.opened_urls() == before + ["https://example.org/docs"], observed=s.opened_urls)
        time.sleep(0.5)  # a navigation of the page itself would show up here
        expect(s.title() == title_one, f"title after the link: {s.title()!r}")
        expect(changed(bar, s.title_bar_pixels()) < 0.02, "the page changed")
        expect(s.demo.since(0, mark) == [], f"the page loaded again: {s.demo.since(0, mark)}")

    # A server that is down when the client starts: the client's failure page stands in for it
    # (its title bar still works), and the page loads by itself once the server is up.
    late = {}

    @step("a server down at start shows the failure page and loads once it is up")
    def _():
        s.close_window()
        expect(s.wait_client_exit() == 0, "the client did not exit")
        import socket
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        late["url"] = f"http://127.0.0.1:{port}"
        stored = s.stored()
        stored["servers"].append({"origin": late["url"], "title": "Late"})
        stored["current"] = late["url"]
        with open(s.store, "w") as file:
            json.dump(stored, file)
        s.start_client()
        s.wait_title(f"Late · 127.0.0.1:{port}")
        s.wait_painted(0, 60, CONTENT_WIDTH, 300, "the failure page")
        late["proc"] = s.procs.start([s.args.demo_server, "--port", str(port), "--title", "Late"],
                                     stdout=subprocess.DEVNULL)

        def asked():
            try:
                with urllib.request.urlopen(late["url"] + "/demo/requests", timeout=5) as answer:
                    return any(line.endswith(" /") for line in json.load(answer))
            except OSError:
                return False
        wait_until("the client to load the late server's page by itself", asked, timeout=40)
        stored = s.stored()
        expect(not any(str(r.get("last_url", "")).startswith("tovanu:") for r in stored["servers"]),
               f"the failure page was recorded: {stored}")

    # The client as a screen reader sees it: one start with the accessibility bridge on. Every
    # control the client owns has a role and a name; a server's own page is the server's business.
    def own(nodes):
        return [n for n in nodes if "document web" not in n["above"]]

    def focused(nodes):
        """The node with the focus: a page keeps its own focused node while a native control has the
        focus, so the client's own controls come first."""
        candidates = [n for n in nodes if "focused" in n["states"] and n["shown"]
                      and n["role"] not in ("frame", "document web", "scroll pane")]
        return next((n for n in candidates if "document web" not in n["above"]), None) or \
            next(iter(candidates), None)

    @step("accessibility: the switcher's items, the find bar and the download button are named")
    def _():
        if s.client is not None and s.client.poll() is None:
            s.client.send_signal(signal.SIGTERM)
            s.wait_client_exit()
        os.makedirs(os.path.dirname(s.store), exist_ok=True)
        with open(s.store, "w") as file:
            json.dump({"current": one, "servers": [{"origin": one, "title": "Demo One"},
                                                   {"origin": two, "title": "Demo Two"}]}, file)
        mark = s.demo.mark(0)
        s.start_client(accessible=True)
        s.wait_title(title_one)
        s.wait_server_page(0, mark)
        s.wait_tree("the server page in the accessibility tree",
                    lambda nodes: any(n["role"] == "document web" and "showing" in n["states"] for n in nodes))
        s.focus_window()

        s.click(60, TITLE_BAR_MIDDLE)
        nodes = s.wait_tree("the switcher's items", lambda nodes: any(
            n["role"] == "check menu item" and "showing" in n["states"] for n in nodes))
        items = [n for n in nodes if n["role"] in ("check menu item", "menu item") and "showing" in n["states"]]
        names = [n["name"] for n in items]
        expect(names == [f"Demo One ({host_of(one)})", f"Demo Two ({host_of(two)})", "Add Server…",
                         "Manage Servers…"], f"the switcher's items: {describe(items)}")
        expect("checked" in items[0]["states"] and "checked" not in items[1]["states"],
               f"the current server is not the checked one: {describe(items)}")
        s.keys("Escape")
        wait_until("the menu to close", lambda: len(s.display.windows()) == 1, timeout=10)

        s.keys("ctrl+f")
        nodes = s.wait_tree("the find bar's field to have the focus",
                            lambda nodes: (focused(nodes) or {}).get("role") == "text")
        expect(focused(nodes)["name"] == "Find in page", f"the find field: {describe([focused(nodes)])}")
        for name in ("Previous Match", "Next Match"):
            expect(named(nodes, "push button", name), f"no button {name!r}: {describe(nodes)}")
        expect(not unnamed(own(nodes)), f"client controls without a name: {unnamed(own(nodes))}")
        s.keys("Escape")

        s.tree(activate="link=report.txt")
        nodes = s.wait_tree("the download button", lambda nodes: any(
            n["name"].startswith("Downloads") and "showing" in n["states"] for n in nodes))
        expect(not unnamed(own(nodes)), f"client controls without a name: {unnamed(own(nodes))}")

    @step("accessibility: the servers view names each row's controls, its status lines are live, Tab reaches all")
    def _():
        s.choose_from_switcher("Up", "Return")  # "Manage Servers…"
        s.wait_title("Tovanu")
        nodes = s.wait_tree("the servers view's rows", lambda nodes: named(nodes, "push button", "Remove Demo Two"))
        for title in ("Demo One", "Demo Two"):
            expect(any(n["name"] == f"Notifications for {title}" for n in nodes),
                   f"no notifications switch for {title}: {describe(n for n in nodes if n['role'] in INTERACTIVE)}")
        expect(not unnamed(nodes), f"start page controls without a name: {unnamed(nodes)}")
        statuses = [n for n in nodes if n["role"] == "status bar" and "document web" in n["above"]]
        expect(all(n.get("live") for n in statuses), f"status lines that are not live: {statuses}")

        # Tab reaches each of the start page's controls in order, and each has a name. A hidden page
        # keeps a focused node of its own, so only the start page's nodes count.
        def focus(nodes):
            return next(((n["role"], n["name"]) for n in nodes if "focused" in n["states"]
                         and n["document"] == "Tovanu"), None)

        s.focus_window()
        seen = [focus(s.tree())]
        for _ in range(TABS_TO_FIRST_ROW + 2 * TABS_PER_ROW - 1):
            s.keys("Tab")
            nodes = s.wait_tree(f"the focus to move on from {seen[-1]} (after {seen[:-1]})",
                                lambda nodes: focus(nodes) not in (None, seen[-1]), timeout=10)
            expect(focus(nodes)[1].strip(), f"Tab reached a {focus(nodes)[0]} without a name")
            seen.append(focus(nodes))
        rows = [(role, name) for title in ("Demo One", "Demo Two")
                for role, name in (("list item", title), ("toggle button", f"Notifications for {title}"),
                                   ("push button", f"Open {title}"), ("push button", f"Remove {title}"))]
        expect(seen[-len(rows):] == rows and ("push button", "Add a server") in seen,
               f"the order Tab went in: {seen}")

    return steps


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")[:60]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--demo-server", required=True)
    parser.add_argument("--results", default="e2e-results", help="screenshots and client logs")
    parser.add_argument("--all-screenshots", action="store_true",
                        help="save a screenshot after every step, not only after failures")
    parser.add_argument("--only", metavar="TEXT",
                        help="run only the steps whose name starts with TEXT (e.g. \"accessibility\", which "
                             "sets up its own servers)")
    args = parser.parse_args()
    for tool in ("Xvfb", "dbus-daemon", "xdotool", "xprop", "import"):
        if not shutil.which(tool):
            print(f"missing tool: {tool} (see tests/e2e/README.md)", file=sys.stderr)
            return 2

    shutil.rmtree(args.results, ignore_errors=True)
    os.makedirs(args.results)
    workdir = tempfile.mkdtemp(prefix="tovanu-e2e-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    procs = Processes()
    session = None
    passed = failed = skipped = 0
    try:
        try:
            session = Session(args, workdir, args.results, procs)
        except (RuntimeError, OSError) as error:
            print(f"cannot set up the journeys: {error}", file=sys.stderr)
            return 2
        steps = journeys(session)
        if args.only:
            steps = [step for step in steps if step[0].startswith(args.only)]
        broken = False
        for number, (name, function, recovers) in enumerate(steps, 1):
            if broken:
                print(f"skip {number:2} {name}")
                skipped += 1
                continue
            label = f"{number:02}-{slug(name)}"
            try:
                try:
                    function()
                except (KeyError, IndexError, TypeError) as error:
                    # servers.json without the expected shape, read by an assertion
                    raise StepFailed(f"unexpected content: {error!r}; servers.json: {session.stored()}")
            except StepFailed as error:
                failed += 1
                session.display.screenshot(os.path.join(args.results, label + ".png"))
                print(f"FAIL {number:2} {name}\n       {error}\n       screenshot: {label}.png")
                broken = not recovers or session.client is None or session.client.poll() is not None
                continue
            passed += 1
            if args.all_screenshots:
                session.display.screenshot(os.path.join(args.results, label + ".png"))
            print(f"ok   {number:2} {name}")
            sys.stdout.flush()
    finally:
        if session:
            session.save_request_logs()
        procs.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
