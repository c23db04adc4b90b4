#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The end-to-end journeys under a headless Wayland compositor (weston).

Runs the client with GDK_BACKEND=wayland in a private weston, with its own D-Bus session and
XDG_RUNTIME_DIR. Wayland has no xdotool nor a root window to grab: steps that type, click or read
the screen are skipped, with the reason printed. The rest runs as in journeys.py, reading what the
client does through servers.json, window.json, the demo servers' request logs, and the window
title and size that weston's debug protocol reports.

Usage: wayland.py --client build/tovanu --demo-server build/tools/demo-server/tovanu-demo-server
                  [--results DIR] [--all-screenshots]
Exits with 77 (skipped) when weston is not installed or does not start.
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

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journeys as j  # noqa: E402

SKIPPED = 77
SOCKET = "tovanu-e2e"

# Steps of journeys.py that need no X-only tool, each with what a Wayland run arranges first
# (the steps that lead up to them in journeys.py are driven by input). Every other step is
# skipped: it types, clicks or compares the screen.
NO_INPUT_NEEDED = {
    "first start shows the connect view": None,
    "starting again reopens the current server where it was left": "left_on_about",
    "a server down at start shows the failure page and loads once it is up": None,
}


class Unavailable(Exception):
    """weston is missing or does not start: the run is skipped, not failed."""


class Compositor:
    """A private headless weston with its own D-Bus session, in place of journeys.Display.

    Windows are known by the client's process id; weston's scene graph (through the debug
    protocol, enabled for this private compositor only) tells their title, app id and size.
    """

    gdk_backend = "wayland"

    def __init__(self, procs, workdir):
        for tool in ("weston", "weston-debug"):
            if not shutil.which(tool):
                raise Unavailable(f"{tool} is not installed (Debian package weston)")
        self.runtime = os.path.join(workdir, "run")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.log = os.path.join(workdir, "weston.log")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=SOCKET, LC_ALL="C.UTF-8")
        self.env.pop("DISPLAY", None)
        compositor_env = dict(self.env)
        compositor_env.pop("WAYLAND_DISPLAY")  # else weston would nest in it
        # The pixman renderer, so that weston-screenshooter has pixels to save on a failure.
        errors = open(self.log + ".stderr", "w")
        self.weston = procs.start(
            ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--width=1600",
             "--height=1000", "--use-pixman", "--no-config", "--idle-time=0", "--debug",
             f"--log={self.log}"],
            env=compositor_env, stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()

        def answers():
            if self.weston.poll() is not None:
                raise Unavailable(f"weston exited with status {self.weston.returncode}: {self.log_tail()}")
            return os.path.exists(os.path.join(self.runtime, SOCKET)) and self.scene_text() is not None

        try:
            j.wait_until("weston to answer on its socket", answers, timeout=30, interval=0.2)
        except j.StepFailed as error:
            raise Unavailable(f"{error}: {self.log_tail()}")
        self.bus = j.start_private_bus(procs, workdir, env=self.env)

    def log_tail(self):
        lines = []
        for path in (self.log, self.log + ".stderr"):
            try:
                with open(path, errors="replace") as file:
                    lines += file.read().strip().splitlines()[-5:]
            except OSError:
                pass
        return " | ".join(lines) or "(weston logged nothing)"

    def scene_text(self):
        try:
            done = subprocess.run(["weston-debug", "scene-graph"], env=self.env, capture_output=True,
                                  timeout=15)
        except subprocess.TimeoutExpired:
            return None
        out = done.stdout.decode(errors="replace")
        return out if done.returncode == 0 and "scene graph" in out else None

    def toplevels(self):
        """The top-level windows on screen: pid, title, app_id, width and height of each."""
        found = []
        for block in re.split(r"\n\s*(?=View \d+ \()", self.scene_text() or ""):
            head = re.match(r"View \d+ \(role xdg_toplevel, PID (\d+), surface ID \d+, (.*), 0x[0-9a-f]+\):",
                            block)
            if not head:
                continue
            label = re.match(r"top-level window '(.*)' of (\S+)$", head.group(2)) \
                or re.match(r"top-level window '(.*)'()$", head.group(2))
            place = re.search(r"position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)", block)
            x0, y0, x1, y1 = (int(v) for v in place.groups()) if place else (0, 0, 0, 0)
            found.append({"pid": int(head.group(1)), "title": label.group(1) if label else None,
                          "app_id": label.group(2) if label else None,
                          "width": x1 - x0, "height": y1 - y0})
        return found

    def windows(self):
        return [str(w["pid"]) for w in self.toplevels()]

    def window_of(self, pid):
        return next((w for w in self.toplevels() if w["pid"] == int(pid)), None)

    def geometry(self, window):
        found = self.window_of(window)
        if not found:
            raise j.StepFailed(f"no window of process {window}")
        return found["width"], found["height"]

    def title(self, window):
        found = self.window_of(window)
        return found["title"] if found else None

    def screenshot(self, path):
        """The whole output, through weston's screenshooter (allowed with --debug)."""
        if not shutil.which("weston-screenshooter"):
            return
        shots = tempfile.mkdtemp(dir=self.runtime)
        try:
            subprocess.run(["weston-screenshooter"], cwd=shots, env=self.env, capture_output=True, timeout=30)
            for name in os.listdir(shots):
                shutil.move(os.path.join(shots, name), path)
        except (subprocess.TimeoutExpired, OSError):
            pass
        finally:
            shutil.rmtree(shots, ignore_errors=True)

    def run(self, *args, check=True):
        raise NeedsX(f"{args[0]} works on X only")

    def grab(self, *region):
        raise NeedsX("reading the screen works on X only")


class NeedsX(Exception):
    pass


class WaylandSession(j.Session):
    display_type = Compositor

    def find_main_window(self):
        j.expect(self.client.poll() is None, f"the client exited with status {self.client.returncode}")
        found = self.display.window_of(self.client.pid)
        # The window maps before GTK has sized it; menus are popups, not top-level windows.
        return str(self.client.pid) if found and found["width"] >= 600 else None

    def wait_painted(self, x, y, width, height, what, timeout=20):
        """No screen to compare: the step goes on with what the client and the servers tell."""
        self.unchecked.add(what)

    def close_window(self):
        """Ends the client as a session does, with SIGTERM: it closes its window the same way."""
        j.expect(self.client and self.client.poll() is None, "the client is not running")
        os.kill(self.client.pid, signal.SIGTERM)

    def focus_window(self):
        raise NeedsX("focusing a window by xdotool works on X only")

    def window_state(self):
        try:
            with open(os.path.join(os.path.dirname(self.store), "window.json")) as file:
                return json.load(file)
        except (OSError, ValueError):
            return None


def arrange(s, what):
    one = s.demo.urls[0]
    if s.client:
        s.procs.stop(s.client)
    if what == "left_on_about":
        # Where journeys.py's input-driven steps leave it: the first server, signed out, last seen
        # at its /about page, and the client not running.
        os.makedirs(os.path.dirname(s.store), exist_ok=True)
        with open(s.store, "w") as file:
            json.dump({"current": one, "servers": [{"origin": one, "title": "Demo One",
                                                    "last_url": one + "/about"}]}, file)


def wayland_steps(s):
    """journeys.py's steps, and the steps Wayland runs in place of the skipped ones."""
    steps = []
    for name, function, recovers in j.journeys(s):
        if name in NO_INPUT_NEEDED:
            steps.append((name, function, NO_INPUT_NEEDED[name]))
        else:
            steps.append((name, None, None))
        if name == "first start shows the connect view":
            steps.append(("an orderly end on SIGTERM, and no window place in window.json",
                          lambda: ended_on_sigterm(s), None))
            steps.append(("a saved window size comes back under Wayland",
                          lambda: size_restored(s), None))
    return steps


def ended_on_sigterm(s):
    s.close_window()
    status = s.wait_client_exit()
    j.expect(status == 0, f"the client exited with status {status}")
    stored = s.stored()
    j.expect(stored is None or stored.get("servers") in (None, []),
             f"servers.json after a start without a server: {stored}")
    no_place(s)


def no_place(s):
    """A Wayland client is never told where its window is: window.json, if any, holds no x and y."""
    state = s.window_state()
    j.expect(state is None or ("x" not in state and "y" not in state), f"window.json under Wayland: {state}")


def size_restored(s):
    with open(os.path.join(os.path.dirname(s.store), "window.json"), "w") as file:
        json.dump({"width": 1000, "height": 700, "x": 50, "y": 60, "maximized": False}, file)
    s.start_client()

    def restored():
        found = s.display.window_of(s.client.pid)
        # weston counts GTK's shadow around the window in: some 50 px each way.
        return found and 0 <= found["width"] - 1000 <= 120 and 0 <= found["height"] - 700 <= 120
    j.wait_until("weston to show the window at the saved 1000×700", restored, timeout=20,
                 observed=lambda: s.display.window_of(s.client.pid))
    s.close_window()
    status = s.wait_client_exit()
    j.expect(status == 0, f"the client exited with status {status}")
    # The saved place stays in window.json as it was (the client learns none to replace it).


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--demo-server", required=True)
    parser.add_argument("--results", default="e2e-wayland-results", help="screenshots and logs")
    parser.add_argument("--all-screenshots", action="store_true",
                        help="save a screenshot after every step, not only after failures")
    args = parser.parse_args()
    if not shutil.which("dbus-daemon"):
        print("missing tool: dbus-daemon (see tests/e2e/README.md)", file=sys.stderr)
        return 2

    shutil.rmtree(args.results, ignore_errors=True)
    os.makedirs(args.results)
    workdir = tempfile.mkdtemp(prefix="tovanu-e2e-wl-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    procs = j.Processes()
    session = None
    passed = failed = skipped = 0
    try:
        try:
            session = WaylandSession(args, workdir, args.results, procs)
        except Unavailable as error:
            print(f"SKIP: no Wayland compositor for the journeys: {error}")
            return SKIPPED
        except (RuntimeError, OSError) as error:
            print(f"cannot set up the journeys: {error}", file=sys.stderr)
            return 2
        session.unchecked = set()
        # Each step that runs starts from a state of its own making, so one failure does not
        # skip the rest.
        for number, (name, function, before) in enumerate(wayland_steps(session), 1):
            if function is None:
                print(f"skip {number:2} {name} (needs xdotool input or the X screen)")
                skipped += 1
                continue
            label = f"{number:02}-{j.slug(name)}"
            session.unchecked.clear()
            try:
                try:
                    if before:
                        arrange(session, before)
                    function()
                except (KeyError, IndexError, TypeError, AttributeError) as error:
                    raise j.StepFailed(f"unexpected content: {error!r}; servers.json: {session.stored()}")
                except OSError as error:
                    raise j.StepFailed(f"{error}")
                except NeedsX as error:
                    raise j.StepFailed(f"this step cannot run under Wayland: {error}")
            except j.StepFailed as error:
                failed += 1
                session.display.screenshot(os.path.join(args.results, label + ".png"))
                print(f"FAIL {number:2} {name}\n       {error}\n       screenshot: {label}.png")
                continue
            passed += 1
            if args.all_screenshots:
                session.display.screenshot(os.path.join(args.results, label + ".png"))
            unchecked = f" (screen not checked: {', '.join(sorted(session.unchecked))})" if session.unchecked else ""
            print(f"ok   {number:2} {name}{unchecked}")
            sys.stdout.flush()
    finally:
        if session:
            session.save_request_logs()
        procs.stop_all()
        for log in (session.display.log, session.display.log + ".stderr") if session else ():
            if os.path.exists(log):
                shutil.copy(log, args.results)
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped (under Wayland)")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
