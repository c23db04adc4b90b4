#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmarks of the Tovanu client against a bare WebKitGTK host (the floor) and Chromium in app mode.

Started by scripts/bench after the builds. Everything is measured
from outside the client: pages report to the demo servers and to the bench server, memory and CPU
time come from /proc, input goes through the X server's XTEST extension.
"""

import argparse
import datetime
import http.server
import json
import os
import platform
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from Xlib import X, XK
from Xlib import display as xdisplay
from Xlib.ext import xtest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from harness import Processes, start_demo_server, start_private_bus, start_xvfb  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
CLIENT = os.path.join(BUILD, "tovanu")
DEMO = os.path.join(BUILD, "tools", "demo-server", "tovanu-demo-server")
FLOOR = os.path.join(BUILD, "floor", "tovanu-bench-floor")
CHROMIUM = "/usr/bin/chromium"
APP_ID = "social.tovanu.Desktop"
SERVERS = 10
TICKS = os.sysconf("SC_CLK_TCK")
AFTER_LOAD = 5.0  # seconds of CPU measured after the start's load event
MIB = 1024.0


class BenchError(Exception):
    pass


def log(text):
    print(text, flush=True)


def now_ms():
    return time.time() * 1000.0


def poll(what, predicate, timeout, interval=0.05):
    """Calls predicate until it returns something truthy; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise BenchError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


# Processes: everything started here runs in its own process group and ends with the driver
# (tests/e2e/harness.py, shared with the end-to-end journeys).

PROCS = Processes()


def descendants(root):
    """The process tree under root, root included, from /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_mib(root):
    total = 0
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total / MIB


def pss_of(pid):
    """PSS (MiB) of one process alone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Pss:")) / MIB
    except (OSError, StopIteration):
        return None


def pss_by_kind(root):
    """PSS (MiB) and count per kind of process: Chromium's --type, else the process name."""
    kinds = {}
    for pid in descendants(root):
        try:
            # Chromium rewrites its command line into one space-separated string.
            cmdline = open(f"/proc/{pid}/cmdline").read().replace("\0", " ").split()
            kind = next((a[7:] for a in cmdline if a.startswith("--type=")), None)
            kind = kind or os.path.basename(cmdline[0]) if cmdline else "?"
            with open(f"/proc/{pid}/smaps_rollup") as f:
                pss = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
        count, total = kinds.get(kind, (0, 0.0))
        kinds[kind] = (count + 1, total + pss / MIB)
    return kinds


def cpu_ticks(root):
    total = 0
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            continue
    return total


def wait_idle(root, least=2.0, most=20.0):
    """Waits until the tree has used under 2% of a core in each of two half-second windows."""
    time.sleep(least)
    deadline = time.monotonic() + most - least
    quiet = 0
    last = cpu_ticks(root)
    while time.monotonic() < deadline:
        time.sleep(0.5)
        ticks = cpu_ticks(root)
        quiet = quiet + 1 if ticks - last <= 0.01 * TICKS else 0
        last = ticks
        if quiet >= 2:
            return True
    return False


# ---------------------------------------------------------------------------------------------
# Servers: the demo servers (one per loopback address, so that every server is a site of its
# own for Chromium too) and the bench server (bridge page, the start page's files for the floor,
# results).

def http_json(url, data=None, timeout=5):
    request = urllib.request.Request(url, data=data, method="POST" if data is not None else "GET")
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return json.loads(answer.read() or b"null")


class DemoServers:
    def __init__(self, count):
        self.origins = []
        self.procs = []
        for k in range(1, count + 1):
            proc, urls = start_demo_server(PROCS, DEMO, "--port", "0", "--bind", f"127.0.0.{k}",
                                           "--title", f"Demo {k}", "--log", "/dev/null")
            self.procs.append(proc)
            self.origins.append(urls[0])

    def heavy(self, i):
        return self.origins[i] + "/heavy"

    def events(self, i):
        return http_json(self.origins[i] + "/demo/events")

    def wait_event(self, i, name, since, timeout, page="/heavy"):
        """The first event `name` of server i received at or after `since` (ms since the epoch)."""
        def found():
            for event in self.events(i):
                if event["name"] == name and event["received"] >= since - 1 and (page is None or event["page"] == page):
                    return event
            return None
        return poll(f"{name} on {self.origins[i]}", found, timeout)


class BenchServer:
    def __init__(self):
        self.results = queue.Queue()
        bridge = open(os.path.join(ROOT, "bench", "bridge.html"), "rb").read()
        results = self.results
        roots = {"/ui/fonts/": os.path.join(BUILD, "assets", "ui", "fonts"), "/ui/": os.path.join(ROOT, "ui")}
        types = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2",
                 ".svg": "image/svg+xml", ".txt": "text/plain"}

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_one_request(self):
                try:
                    super().handle_one_request()
                except ConnectionError:
                    self.close_connection = True  # a page that went away mid-request

            def send(self, status, body, content_type="text/plain", isolated=False):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                if isolated:
                    # Cross-origin isolation: engines then give performance.now() its finest step.
                    self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                    self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                if path == "/bridge":
                    return self.send(200, bridge, "text/html; charset=utf-8", isolated=True)
                if path == "/":
                    return self.send(200, b"<!doctype html><title>bench</title>", "text/html")
                for prefix, directory in roots.items():
                    if path.startswith(prefix) and ".." not in path:
                        file = os.path.join(directory, path[len(prefix):] or "index.html")
                        if os.path.isfile(file):
                            kind = types.get(os.path.splitext(file)[1], "application/octet-stream")
                            return self.send(200, open(file, "rb").read(), kind)
                self.send(404, b"not found")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path == "/result":
                    try:
                        results.put(json.loads(body))
                    except ValueError:
                        results.put({"error": "unreadable result"})
                self.send(204, b"")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def take_result(self, timeout):
        try:
            return self.results.get(timeout=timeout)
        except queue.Empty:
            raise BenchError(f"no bridge result within {timeout} s") from None

    def drain(self):
        while not self.results.empty():
            self.results.get_nowait()


# ---------------------------------------------------------------------------------------------
# Display and input: a private Xvfb; pointer and keys through XTEST (what xdotool uses), so the
# time of a choice is taken right after the X server has the key, without a process start in it.

class Display:
    def __init__(self):
        self.name = start_xvfb(PROCS, "-noreset")
        self.x = xdisplay.Display(self.name)
        self.root = self.x.screen().root
        self.pid_atom = self.x.intern_atom("_NET_WM_PID")

    def window_of(self, pid):
        """Position of the mapped top-level window of the process, or None."""
        for window in self.root.query_tree().children:
            try:
                prop = window.get_full_property(self.pid_atom, X.AnyPropertyType)
                if prop and prop.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
                    geometry = window.get_geometry()
                    return geometry.x, geometry.y
            except Exception:  # windows come and go while we look
                continue
        return None

    def menu_shown(self):
        """Whether a popup menu (a mapped override-redirect window taller than a tooltip) is up."""
        for window in self.root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if attributes.override_redirect and attributes.map_state == X.IsViewable:
                    if window.get_geometry().height > 60:
                        return True
            except Exception:
                continue
        return False

    def move(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.05)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        self.x.sync()
        time.sleep(0.03)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()

    def combo(self, modifier, name):
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(k)) for k in (modifier, name)]
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
            self.x.sync()
            time.sleep(0.02)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
            self.x.sync()

    def strips(self, x, y, width, height, count=6):
        """A few rows of the screen inside the rectangle, as raw bytes: enough to see a new page."""
        rows = []
        for k in range(count):
            image = self.root.get_image(x, y + (k + 1) * height // (count + 1), width, 1, X.ZPixmap, 0xFFFFFFFF)
            rows.append(image.data)
        return b"".join(rows)

    def key(self, name):
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.x, X.KeyPress, code)
        self.x.sync()
        stamp = now_ms()
        xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()
        return stamp


# ---------------------------------------------------------------------------------------------
# The three programs.

class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tovanu-bench-")
        self.display = Display()
        # The private bus of the tests: only the accessibility bus and dconf start on demand, so
        # that a notification daemon or portal installed on the machine takes no part in a figure.
        # What they log goes to session-bus.log.
        with open(os.path.join(self.tmp, "session-bus.log"), "w") as bus_log:
            self.bus = start_private_bus(PROCS, self.tmp, env=dict(os.environ, DISPLAY=self.display.name),
                                         stderr=bus_log)
        self.demo = DemoServers(SERVERS)
        self.bench = BenchServer()
        self.homes = 0

    def close(self):
        PROCS.stop_all(grace=1.0)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self):
        """A fresh HOME and XDG directories for one launch."""
        self.homes += 1
        home = os.path.join(self.tmp, f"home{self.homes}")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND"))}
        env.update(HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{home}/run", DISPLAY=self.display.name,
                   GDK_BACKEND="x11", NO_AT_BRIDGE="1", LIBGL_ALWAYS_SOFTWARE="1",
                   WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", DBUS_SESSION_BUS_ADDRESS=self.bus)
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        return env

    # --- the client ---------------------------------------------------------------------------

    def start_client(self, servers, current, last_path="/heavy", wrap=()):
        env = self.env()
        store_dir = os.path.join(env["XDG_DATA_HOME"], APP_ID)
        os.makedirs(store_dir)
        records = [{"origin": o, "title": t, "last_url": o + last_path} for o, t in servers]
        with open(os.path.join(store_dir, "servers.json"), "w") as f:
            json.dump({"servers": records, "current": current}, f)
        stderr = open(os.path.join(self.tmp, f"client{self.homes}.log"), "w")
        began = now_ms()
        proc = PROCS.start(list(wrap) + [CLIENT], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=stderr)
        return proc, began

    def demo_store(self):
        return [(o, f"Demo {k + 1}") for k, o in enumerate(self.demo.origins)]

    def choose_server(self, proc, index):
        """Opens the switcher of the page in front and picks the index-th server; returns the time
        of the choice (ms since the epoch)."""
        origin = poll("the client's window", lambda: self.display.window_of(proc.pid), 10)
        wx, wy = origin
        for attempt in range(3):
            self.display.click(wx + 40, wy + 22)  # the switcher button, at the left of the title bar
            try:
                poll("the switcher menu", self.display.menu_shown, 3, 0.02)
                break
            except BenchError:
                if attempt == 2:
                    raise
        time.sleep(0.2)
        for _ in range(index + 1):
            self.display.key("Down")
            time.sleep(0.03)
        time.sleep(0.15)
        chosen = self.display.key("Return")
        self.display.move(wx + 700, wy + 600)  # off the title bar: no hover or tooltip afterwards
        return chosen

    # --- the floor ----------------------------------------------------------------------------

    def start_floor(self, urls, start_view=True):
        env = self.env()
        began = now_ms()
        views = ([self.floor_start_url()] if start_view else []) + urls
        proc = PROCS.start([FLOOR] + views, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return proc, began

    def floor_start_url(self):
        return self.bench.origin + "/ui/index.html"

    @staticmethod
    def floor_open(proc, url):
        proc.stdin.write(f"open {url}\n".encode())
        proc.stdin.flush()

    @staticmethod
    def floor_show(proc, view):
        proc.stdin.write(f"show {view}\n".encode())
        proc.stdin.flush()

    # --- Chromium -----------------------------------------------------------------------------

    def chromium_cmd(self, profile, extra):
        cmd = [CHROMIUM, f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
               "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
               "--password-store=basic", "--window-size=1280,860"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        return cmd + extra

    def start_chromium(self, extra):
        env = self.env()
        profile = os.path.join(env["HOME"], "chromium-profile")
        began = now_ms()
        proc = PROCS.start(self.chromium_cmd(profile, extra), env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return proc, began, profile, env

    # --- figures ------------------------------------------------------------------------------

    def start_figure(self, out, name, proc, since):
        """Start time to the first page's load event, the CPU time the tree had used by then, and
        the share of a core the tree used in the 5 s after it."""
        event = self.demo.wait_event(0, "load", since, 60)
        ticks, seen = cpu_ticks(proc.pid), time.monotonic()
        out["startcpu." + name] = 1000.0 * ticks / TICKS
        out["start." + name] = (event["t"] if event["t"] is not None else event["received"]) - since
        time.sleep(AFTER_LOAD)
        out["after." + name] = 100.0 * (cpu_ticks(proc.pid) - ticks) / TICKS / (time.monotonic() - seen)

    def measure_pss(self, proc):
        wait_idle(proc.pid)
        return pss_mib(proc.pid)

    def round_chromium(self, out, warm_up=False):
        proc, began, profile, env = self.start_chromium([f"--app={self.demo.heavy(0)}"])
        try:
            self.start_figure(out, "chromium", proc, began)
            if warm_up:
                return
            out["pss1.chromium"] = self.measure_pss(proc)
            for i in (1, 2):
                since = now_ms()
                opener = subprocess.run(self.chromium_cmd(profile, [f"--app={self.demo.heavy(i)}"]), env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                del opener
                self.demo.wait_event(i, "load", since, 30)
            out["pss3.chromium"] = self.measure_pss(proc)
        finally:
            PROCS.stop(proc)
        proc, began, profile, env = self.start_chromium([self.demo.heavy(i) for i in range(SERVERS)])
        try:
            for i in range(SERVERS):
                self.demo.wait_event(i, "load", began, 60)
            out["pss10.chromium_tabs"] = self.measure_pss(proc)
            out["kinds10.chromium_tabs"] = pss_by_kind(proc.pid)
        finally:
            PROCS.stop(proc)

    def round_floor(self, out, warm_up=False):
        proc, began = self.start_floor([self.demo.heavy(0)])
        try:
            self.start_figure(out, "floor", proc, began)
            if warm_up:
                return
            out["pss1.floor"] = self.measure_pss(proc)
            self.floor_add(proc, range(1, 3))
            out["pss3.floor"] = self.measure_pss(proc)
            self.floor_add(proc, range(3, SERVERS))
            out["pss10.floor"] = self.measure_pss(proc)
            out["kinds10.floor"] = pss_by_kind(proc.pid)
        finally:
            PROCS.stop(proc)

    def round_floor_one(self, out, warm_up=False):
        """The floor with the server's page alone: the reference of a start to one page."""
        proc, began = self.start_floor([self.demo.heavy(0)], start_view=False)
        try:
            self.start_figure(out, "floor1", proc, began)
            if warm_up:
                return
            out["pss1.floor1"] = self.measure_pss(proc)
            out["ui1.floor1"] = pss_of(proc.pid)
        finally:
            PROCS.stop(proc)

    def floor_add(self, proc, indices):
        for i in indices:
            since = now_ms()
            self.floor_open(proc, self.demo.heavy(i))
            self.demo.wait_event(i, "load", since, 30)
            time.sleep(0.3)

    def round_client(self, out, warm_up=False):
        servers = self.demo_store()
        proc, began = self.start_client(servers, servers[0][0])
        floor = None
        try:
            self.start_figure(out, "client", proc, began)
            if warm_up:
                return
            out["pss1.client"] = self.measure_pss(proc)
            out["ui1.client"] = pss_of(proc.pid)
            try:
                out["startpage.client"] = self.first_start_page(proc)
            except BenchError as error:  # the rest of the round does not depend on it
                log(f"  the start page's first showing: {error}")
                out.setdefault("failures", []).append(f"start page: {error}")
            since = now_ms()
            self.display.combo("Control_L", "1")  # back to the first server, from any page
            self.demo.wait_event(0, "visible", since, 10)
            time.sleep(0.3)
            self.client_open(proc, range(1, 3))
            out["pss3.client"] = self.measure_pss(proc)

            # Switch to a hidden page: pages 1 and 2 behind 3, then round again.
            switches = []
            for i in (0, 1, 2, 0, 1, 2):
                chosen = self.choose_server(proc, i)
                event = self.demo.wait_event(i, "visible", chosen, 10)
                switches.append(event["t"] - chosen)
                time.sleep(0.4)
            out["switch.client"] = statistics.median(switches)
            out["switch.samples"] = switches

            # Idle: the client and the floor side by side, each with three server pages. CPU time
            # is counted per process tree, so neither is charged for the other.
            floor, floor_began = self.start_floor([self.demo.heavy(i) for i in range(3)])
            for i in range(3):
                self.demo.wait_event(i, "load", floor_began, 60)
            wait_idle(floor.pid)

            # The engine's own switch, for comparison: the floor's views are the start view and
            # the three pages; a line on its standard input puts one in front.
            floor_switches = []
            for view in (1, 2, 3, 1, 2, 3):
                since = now_ms()
                self.floor_show(floor, view)
                event = self.demo.wait_event(view - 1, "visible", since, 10)
                floor_switches.append(event["t"] - since)
                time.sleep(0.4)
            out["switch.floor"] = statistics.median(floor_switches)
            out["switch.floor_samples"] = floor_switches

            wait_idle(floor.pid, least=1.0)
            wait_idle(proc.pid, least=0.5)
            seconds = self.args.idle
            client_ticks, floor_ticks, t0 = cpu_ticks(proc.pid), cpu_ticks(floor.pid), time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - t0
            out["idle.client"] = 100.0 * (cpu_ticks(proc.pid) - client_ticks) / TICKS / elapsed
            out["idle.floor"] = 100.0 * (cpu_ticks(floor.pid) - floor_ticks) / TICKS / elapsed
            PROCS.stop(floor)
            floor = None

            self.client_open(proc, range(3, SERVERS))
            out["pss10.client"] = self.measure_pss(proc)
            out["kinds10.client"] = pss_by_kind(proc.pid)
        finally:
            PROCS.stop(floor)
            PROCS.stop(proc)

    def first_start_page(self, proc):
        """The start page's first showing ("Manage Servers…" in the switcher), from the key press to
        the first paint of the start page right of and below the menu: the first view there that is
        neither the server's page nor the window's bare background."""
        wx, wy = self.display.window_of(proc.pid)
        area = (wx + 640, wy + 120, 600, 700)
        self.display.click(wx + 40, wy + 22)  # the switcher button
        poll("the switcher menu", self.display.menu_shown, 3, 0.02)
        time.sleep(0.3)  # the pointer's hover on the button has been drawn
        self.display.key("Up")  # the last item: "Manage Servers…"
        time.sleep(0.15)
        before = self.display.strips(*area)
        chosen = self.display.key("Return")

        def painted():
            # The server's page goes first and leaves the window's bare background, one colour, in
            # view until the start page has painted.
            now = self.display.strips(*area)
            return now != before and len({now[i:i + 4] for i in range(0, len(now), 4)}) > 1
        poll("the start page's first paint", painted, 10, 0.005)
        shown = now_ms() - chosen
        self.display.move(wx + 700, wy + 600)  # where choose_server leaves the pointer
        return shown

    def client_open(self, proc, indices):
        for i in indices:
            chosen = self.choose_server(proc, i)
            self.demo.wait_event(i, "load", chosen, 30)
            time.sleep(0.3)

    def round_bridge(self, out):
        url = self.bench.origin
        self.bench.drain()
        proc, _ = self.start_client([(url, "Bench")], url, last_path="/bridge")
        try:
            out["rtt.client"] = self.bridge_figures(self.bench.take_result(60), "bridge")
        finally:
            PROCS.stop(proc)
        self.bench.drain()
        proc, _ = self.start_floor([url + "/bridge"])
        try:
            out["rtt.floor"] = self.bridge_figures(self.bench.take_result(60), "floor")
        finally:
            PROCS.stop(proc)

    @staticmethod
    def bridge_figures(result, via):
        if result.get("error"):
            raise BenchError("the bridge page failed: " + result["error"])
        if result.get("via") != via:
            raise BenchError(f"the bridge page ran through {result.get('via')}, not {via}")
        times = sorted(result["times"])
        pick = lambda q: times[min(len(times) - 1, int(q * len(times)))]
        return {"p50": pick(0.50), "p99": pick(0.99), "mean": result["total"] / len(times), "step": result["step"],
                "isolated": result.get("crossOriginIsolated")}

    def timeline(self, settle=12.0):
        """One start of the client under strace (process starts, sockets, the main loop's first
        wake-up), its window watched on the X server: the steps of a start in ms since the exec."""
        trace = os.path.join(self.tmp, "timeline.strace")
        wrap = ["strace", "-f", "-ttt", "-yy", "-s", "32", "-o", trace, "-e", "signal=none",
                "-e", "trace=execve,openat,connect,sendto,recvfrom"]
        servers = self.demo_store()
        proc, began = self.start_client(servers, servers[0][0], wrap=wrap)
        port = self.demo.origins[0].rsplit(":", 1)[1]
        steps = {}
        try:
            client = poll("the client under strace", lambda: next(iter(descendants(proc.pid)[1:]), None), 10, 0.002)
            poll("the client's window", lambda: self.display.window_of(client), 20, 0.005)
            steps["window mapped (seen on the X server)"] = now_ms()
            event = self.demo.wait_event(0, "load", began, 60)
            steps["load event of the server's page (the page's own time)"] = event["t"] or event["received"]
            time.sleep(settle)
            ui_threads = {int(t) for t in os.listdir(f"/proc/{client}/task")}
        finally:
            PROCS.stop(proc)
        first = {}

        def mark(name, stamp):
            first.setdefault(name, stamp)

        web_processes = 0
        with open(trace) as f:
            for line in f:
                parts = line.split(None, 2)
                if len(parts) < 3 or not parts[0].isdigit():
                    continue
                pid, stamp, call = int(parts[0]), float(parts[1]) * 1000.0, parts[2]
                if call.startswith("execve(") and CLIENT in call.split(",")[0]:
                    mark("exec", stamp)
                elif (call.startswith("openat(") and pid == client and ".so" not in call and "exec" in first):
                    # The dynamic loader opens libraries only: its first other file is about main().
                    mark("main (the first file opened after the libraries)", stamp)
                elif call.startswith("connect(") and pid == client and "X11-unix" in call:
                    mark("connected to the X server", stamp)
                elif call.startswith("execve(") and "WebKitWebProcess" in call and "= 0" in call:
                    web_processes += 1
                    mark("page created (its web process started)" if web_processes == 1
                         else "a second web process started (the start page's)", stamp)
                elif call.startswith("sendto(") and f":{port}]" in call and "GET /heavy" in call:
                    mark("first request of the server's page", stamp)
                elif call.startswith("recvfrom(") and f":{port}]" in call and "HTTP/1.1" in call:
                    mark("first response of the server", stamp)
                elif call.startswith("sendto(") and pid in ui_threads and f":{port}]" in call and "GET / " in call:
                    mark("first build check (the UI process asks for the root page)", stamp)
        if "exec" not in first:
            raise BenchError("the trace holds no exec of the client")
        first.update(steps)
        zero = first["exec"]
        return sorted(((name, stamp - zero) for name, stamp in first.items()), key=lambda item: item[1]), began - zero

    def run_round(self, number, warm_up=False):
        out = {}
        steps = [("chromium", self.round_chromium), ("floor1", self.round_floor_one), ("floor", self.round_floor),
                 ("client", self.round_client)]
        if not warm_up:
            steps.append(("bridge", lambda o, w=False: self.round_bridge(o)))
        for name, step in steps:
            began = time.monotonic()
            try:
                step(out, warm_up) if name != "bridge" else step(out)
            except (BenchError, OSError, subprocess.SubprocessError) as error:
                log(f"  round {number}: {name} failed: {error}")
                out.setdefault("failures", []).append(f"{name}: {error}")
            log(f"  round {number}: {name} done in {time.monotonic() - began:.0f} s")
        # What one more server page costs: the step from 3 to 10 pages, per page.
        for program, ten in (("client", "pss10.client"), ("floor", "pss10.floor"), ("chromium", "pss10.chromium_tabs")):
            if ten in out and f"pss3.{program}" in out:
                out[f"perpage.{program}"] = (out[ten] - out[f"pss3.{program}"]) / (SERVERS - 3)
        return out


# ---------------------------------------------------------------------------------------------
# Report.

def version_of(package):
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                              timeout=10).stdout.strip() or "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) / 1024 / 1024
    load = open("/proc/loadavg").read().split()[:3]
    return {"cpu": cpu, "cores": os.cpu_count(), "memory": f"{memory:.1f} GiB", "kernel": platform.release(),
            "load": " ".join(load)}


def revision():
    try:
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                              timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "?"


class Stats:
    def __init__(self, rounds):
        self.rounds = rounds

    def values(self, key, field=None):
        out = []
        for r in self.rounds:
            value = r.get(key)
            if isinstance(value, dict):
                value = value.get(field)
            if isinstance(value, (int, float)):
                out.append(float(value))
        return out

    def median(self, key, field=None):
        values = self.values(key, field)
        return statistics.median(values) if values else None

    def cell(self, key, field=None, digits=0):
        values = self.values(key, field)
        if not values:
            return "n/a"
        f = f"{{:.{digits}f}}"
        return f"{f.format(statistics.median(values))} ({f.format(min(values))}–{f.format(max(values))})"

    def ratio(self, a, b):
        x, y = self.median(a), self.median(b)
        return x / y if x is not None and y else None


def fmt(value, pattern):
    return pattern.format(value) if value is not None else "n/a"


def summary_line(s):
    return ("summary: "
            f"start {fmt(s.ratio('start.client', 'start.floor1'), '{:.2f}x')} one-view floor "
            f"{fmt(s.ratio('start.client', 'start.floor'), '{:.2f}x')} floor "
            f"{fmt(s.ratio('start.client', 'start.chromium'), '{:.2f}x')} chromium; "
            f"pss1 {fmt(s.ratio('pss1.client', 'pss1.floor1'), '{:.2f}x')} one-view floor; "
            f"after-load cpu {fmt(s.ratio('after.client', 'after.floor1'), '{:.2f}x')} one-view floor; "
            f"start page shown {fmt(s.median('startpage.client'), '{:.0f}')} ms; "
            f"pss3 {fmt(s.ratio('pss3.client', 'pss3.floor'), '{:.2f}x')} floor "
            f"{fmt(s.ratio('pss3.client', 'pss3.chromium'), '{:.2f}x')} chromium; "
            f"pss10 {fmt(s.ratio('pss10.client', 'pss10.chromium_tabs'), '{:.2f}x')} chromium-tabs; "
            f"rtt p50 {fmt(s.median('rtt.client', 'p50'), '{:.2f}')} ms p99 {fmt(s.median('rtt.client', 'p99'), '{:.2f}')} ms; "
            f"switch {fmt(s.median('switch.client'), '{:.0f}')} ms; "
            f"idle cpu {fmt(s.median('idle.client'), '{:.1f}%')} floor {fmt(s.median('idle.floor'), '{:.1f}%')}")


def table(s):
    rows = [
        ("Cold start to the page's load event (ms)", ("start.client", None, 0), ("start.floor1", None, 0),
         ("start.floor", None, 0), ("start.chromium", None, 0)),
        ("CPU time of the process tree until then (ms)", ("startcpu.client", None, 0), ("startcpu.floor1", None, 0),
         ("startcpu.floor", None, 0), ("startcpu.chromium", None, 0)),
        ("CPU in the 5 s after that load (% of one core)", ("after.client", None, 1), ("after.floor1", None, 1),
         ("after.floor", None, 1), ("after.chromium", None, 1)),
        ("PSS, 1 server page (MiB; client: start page not shown yet; floor: + start view)", ("pss1.client", None, 0),
         ("pss1.floor1", None, 0), ("pss1.floor", None, 0), ("pss1.chromium", None, 0)),
        ("PSS of the UI process alone, 1 server page (MiB)", ("ui1.client", None, 1), ("ui1.floor1", None, 1), None,
         None),
        ("Start page's first showing, key press to its first paint (ms)", ("startpage.client", None, 0), None, None,
         None),
        ("PSS, start page + 3 server pages (MiB)", ("pss3.client", None, 0), None, ("pss3.floor", None, 0),
         ("pss3.chromium", None, 0)),
        ("PSS, start page + 10 server pages (MiB; Chromium: 10 tabs)", ("pss10.client", None, 0), None,
         ("pss10.floor", None, 0), ("pss10.chromium_tabs", None, 0)),
        ("PSS of each server page added from 3 to 10 (MiB; Chromium: 3 app windows to 10 tabs)",
         ("perpage.client", None, 1), None, ("perpage.floor", None, 1), ("perpage.chromium", None, 1)),
        ("Bridge round trip p50 (ms)", ("rtt.client", "p50", 3), None, ("rtt.floor", "p50", 3), None),
        ("Bridge round trip p99 (ms)", ("rtt.client", "p99", 3), None, ("rtt.floor", "p99", 3), None),
        ("Switch to a hidden page (ms)", ("switch.client", None, 1), None, ("switch.floor", None, 1), None),
        ("Idle CPU, 3 server pages (% of one core)", ("idle.client", None, 2), None, ("idle.floor", None, 2), None),
    ]
    lines = ["| figure | client | floor, one view | floor | Chromium app |", "| --- | --- | --- | --- | --- |"]
    for label, *cells in rows:
        lines.append("| " + label + " | " + " | ".join(s.cell(*c) if c else "—" for c in cells) + " |")
    return "\n".join(lines)


def goals(s):
    def check(ok):
        return "n/a" if ok is None else ("met" if ok else "**missed**")

    def ratio_ok(a, b, limit):
        r = s.ratio(a, b)
        return None if r is None else r <= limit

    def value_ok(key, field, limit):
        v = s.median(key, field)
        return None if v is None else v <= limit

    idle_ok = None
    if s.median("idle.client") is not None and s.median("idle.floor") is not None:
        idle_ok = s.median("idle.client") <= s.median("idle.floor")
    ui_ok = None
    if s.median("ui1.client") is not None and s.median("ui1.floor1") is not None:
        ui_ok = s.median("ui1.client") <= s.median("ui1.floor1") + 8.0
    rows = [
        ("start ≤ 1.05x the one-view floor", fmt(s.ratio("start.client", "start.floor1"), "{:.2f}x"),
         ratio_ok("start.client", "start.floor1", 1.05)),
        ("start ≤ 0.6x Chromium app", fmt(s.ratio("start.client", "start.chromium"), "{:.2f}x"),
         ratio_ok("start.client", "start.chromium", 0.6)),
        ("PSS with 1 server page ≤ 1.05x the one-view floor", fmt(s.ratio("pss1.client", "pss1.floor1"), "{:.2f}x"),
         ratio_ok("pss1.client", "pss1.floor1", 1.05)),
        ("UI process ≤ the one-view floor's + 8 MiB",
         f"{fmt(s.median('ui1.client'), '{:.1f}')} vs {fmt(s.median('ui1.floor1'), '{:.1f}')} MiB", ui_ok),
        ("CPU in the 5 s after the load ≤ 1.5x the one-view floor's",
         fmt(s.ratio("after.client", "after.floor1"), "{:.2f}x"), ratio_ok("after.client", "after.floor1", 1.5)),
        ("start page's first showing ≤ 300 ms", fmt(s.median("startpage.client"), "{:.0f} ms"),
         value_ok("startpage.client", None, 300.0)),
        ("PSS of each added server page ≤ 36 MiB", fmt(s.median("perpage.client"), "{:.1f} MiB"),
         value_ok("perpage.client", None, 36.0)),
        ("PSS with 3 server pages ≤ 1.1x floor", fmt(s.ratio("pss3.client", "pss3.floor"), "{:.2f}x"),
         ratio_ok("pss3.client", "pss3.floor", 1.1)),
        ("PSS with 3 server pages ≤ 0.85x Chromium app", fmt(s.ratio("pss3.client", "pss3.chromium"), "{:.2f}x"),
         ratio_ok("pss3.client", "pss3.chromium", 0.85)),
        ("PSS with 10 server pages ≤ Chromium with 10 tabs",
         fmt(s.ratio("pss10.client", "pss10.chromium_tabs"), "{:.2f}x"),
         ratio_ok("pss10.client", "pss10.chromium_tabs", 1.0)),
        ("bridge p50 ≤ 0.3 ms", fmt(s.median("rtt.client", "p50"), "{:.3f} ms"), value_ok("rtt.client", "p50", 0.3)),
        ("bridge p99 ≤ 2 ms", fmt(s.median("rtt.client", "p99"), "{:.3f} ms"), value_ok("rtt.client", "p99", 2.0)),
        ("switch ≤ 16 ms", fmt(s.median("switch.client"), "{:.1f} ms"), value_ok("switch.client", None, 16.0)),
        ("idle CPU ≤ the floor's", f"{fmt(s.median('idle.client'), '{:.2f}%')} vs {fmt(s.median('idle.floor'), '{:.2f}%')}",
         idle_ok),
    ]
    lines = ["| goal | measured | |", "| --- | --- | --- |"]
    lines += [f"| {g} | {m} | {check(ok)} |" for g, m, ok in rows]
    return "\n".join(lines)


def kinds_table(rounds):
    """PSS by kind of process with 10 server pages, from the last run that has all three."""
    for r in reversed(rounds):
        sets = [("client", r.get("kinds10.client")), ("floor", r.get("kinds10.floor")),
                ("Chromium, 10 tabs", r.get("kinds10.chromium_tabs"))]
        if all(k for _, k in sets):
            break
    else:
        return "n/a"
    lines = ["| program | process | count | PSS (MiB) |", "| --- | --- | --- | --- |"]
    for program, kinds in sets:
        for kind, (count, total) in sorted(kinds.items(), key=lambda item: -item[1][1]):
            lines.append(f"| {program} | {kind} | {count} | {total:.0f} |")
    return "\n".join(lines)


def timeline_table(timeline):
    if not timeline:
        return "n/a"
    steps, _ = timeline
    lines = ["| step | ms after the exec |", "| --- | --- |"]
    lines += [f"| {name} | {stamp:.0f} |" for name, stamp in steps]
    if not any(name.startswith("a second web process") for name, _ in steps):
        lines.append("| the start page's web process | not started: the start page was never shown |")
    return "\n".join(lines)


def write_report(path, s, args, info, failures, timer, timeline=None):
    template = open(os.path.join(ROOT, "bench", "BENCHMARKS.md.in")).read()
    versions = "\n".join([
        f"- Tovanu: {info['revision']} (Release build in build-bench/)",
        f"- WebKitGTK (libwebkit2gtk-4.1-0): {version_of('libwebkit2gtk-4.1-0')}",
        f"- GTK 3 (libgtk-3-0): {version_of('libgtk-3-0')}",
        f"- Chromium: {version_of('chromium')}",
        f"- Xvfb: {version_of('xvfb')}",
    ])
    m = info["machine"]
    machine_text = "\n".join([
        f"- CPU: {m['cpu']}, {m['cores']} cores; memory {m['memory']}; Linux {m['kernel']}",
        f"- Load average when the run began: {m['load']} (the machine is shared with other work)",
    ])
    notes = []
    if timer:
        notes.append(f"- Timer step seen by the bridge page: {timer}.")
    if failures:
        notes.append("- Failures in this run: " + "; ".join(failures) + ".")
    text = (template.replace("@DATE@", info["date"])
            .replace("@WARMUP@", "without a warm-up" if args.quick else "after a warm-up")
            .replace("@RUNS@", str(args.runs))
            .replace("@IDLE@", f"{args.idle:g}")
            .replace("@TABLE@", table(s))
            .replace("@GOALS@", goals(s))
            .replace("@KINDS@", kinds_table(s.rounds))
            .replace("@TIMELINE@", timeline_table(timeline))
            .replace("@SUMMARY@", summary_line(s))
            .replace("@VERSIONS@", versions)
            .replace("@MACHINE@", machine_text)
            .replace("@NOTES@", "\n".join(notes) if notes else "- None."))
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="one run per figure, no warm-up, 10 s of idle")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (default 5)")
    parser.add_argument("--idle", type=float, default=60.0, help="seconds of idle CPU measurement (default 60)")
    parser.add_argument("--report", default=os.path.join(ROOT, "BENCHMARKS.md"), help="where to write the report")
    parser.add_argument("--raw", help="also write every round's figures to this JSON file")
    args = parser.parse_args()
    if args.quick:
        args.runs = 1
        args.idle = min(args.idle, 10.0)
    if args.runs < 1 or args.idle <= 0:
        parser.error("--runs must be at least 1 and --idle positive")

    def on_signal(number, frame):
        raise SystemExit(128 + number)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)

    info = {"date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "machine": machine(), "revision": revision()}
    bench = None
    try:
        bench = Bench(args)
        log(f"display {bench.display.name}; demo servers {bench.demo.origins[0]} … {bench.demo.origins[-1]}; "
            f"bench server {bench.bench.origin}")
        if not args.quick:
            log("warm-up")
            bench.run_round(0, warm_up=True)
        rounds = []
        for number in range(1, args.runs + 1):
            log(f"run {number} of {args.runs}")
            rounds.append(bench.run_round(number))
        log("time line of one start under strace")
        try:
            timeline = bench.timeline()
        except (BenchError, OSError, subprocess.SubprocessError) as error:
            log(f"  time line failed: {error}")
            timeline = None
    finally:
        if bench:
            bench.close()
        else:
            PROCS.stop_all(grace=1.0)

    stats = Stats(rounds)
    failures = [f for r in rounds for f in r.get("failures", [])]
    steps = sorted({round(r["rtt.client"]["step"], 4) for r in rounds if isinstance(r.get("rtt.client"), dict)})
    timer = ", ".join(f"{s:g} ms" for s in steps) if steps else ""
    if args.raw:
        with open(args.raw, "w") as f:
            json.dump(rounds, f, indent=1)
    log("")
    log(f"medians of {args.runs} run(s), (min–max):")
    log(table(stats))
    log("")
    log(goals(stats))
    log(timeline_table(timeline))
    write_report(args.report, stats, args, info, failures, timer, timeline)
    log("")
    log(f"wrote {os.path.relpath(args.report, os.getcwd())}")
    log(summary_line(stats))
    return 0


if __name__ == "__main__":
    sys.exit(main())
