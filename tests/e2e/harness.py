# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end journeys (journeys.py, wayland.py) and the bench (bench/bench.py) run the
client in: processes that end with the run, a private Xvfb, a private D-Bus session and demo
servers.

Every process is started in a process group of its own, so that stopping it also stops what it
spawned (web processes, renderers, the network process), and gets SIGTERM when the run dies, even
by SIGKILL, so that nothing outlives it.
"""

import ctypes
import os
import re
import select
import signal
import subprocess


def end_with_parent():
    """Runs in the child before exec: it gets SIGTERM when the process that started it dies."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Processes:
    """Everything the run starts, so that it all ends with the run (and nothing else does)."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, start_new_session=True, preexec_fn=end_with_parent, **kwargs)
        self.started.append(proc)
        return proc

    def stop(self, proc, grace=5.0):
        """SIGTERM to the process's group, SIGKILL after grace seconds; the group may outlive its
        leader (a web process finishing its work), so it gets SIGKILL in any case."""
        if proc is None:
            return
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            proc.wait(2)
        except subprocess.TimeoutExpired:
            pass
        if proc in self.started:
            self.started.remove(proc)

    def stop_all(self, grace=5.0):
        for proc in reversed(list(self.started)):
            self.stop(proc, grace)


def read_line(stream, timeout):
    """One line from an unbuffered pipe, or "" when none comes in time."""
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode(errors="replace") if ready else ""


def start_xvfb(procs, *options):
    """A private Xvfb on a free display; returns the display's name (":N")."""
    read_end, write_end = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", *options],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        number = read_line(pipe, 20).strip()
    if not number.isdigit():
        raise RuntimeError("Xvfb did not start")
    return ":" + number


def private_bus_config(workdir):
    """A session bus configuration that starts only the accessibility bus and dconf on demand, so
    that a notification daemon or anything else installed never answers in the client's place."""
    services = os.path.join(workdir, "dbus-services")
    os.makedirs(services, exist_ok=True)
    for name in ("org.a11y.Bus", "ca.desrt.dconf"):
        source = f"/usr/share/dbus-1/services/{name}.service"
        if os.path.exists(source) and not os.path.exists(os.path.join(services, name + ".service")):
            os.symlink(source, os.path.join(services, name + ".service"))
    path = os.path.join(workdir, "session-bus.conf")
    with open(path, "w") as file:
        file.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                   ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                   "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                   f"<auth>EXTERNAL</auth><servicedir>{services}</servicedir>"
                   '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                   '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
    return path


def start_private_bus(procs, workdir, env=None, stderr=subprocess.DEVNULL):
    """A private session bus (see private_bus_config) listening in workdir; returns its address.
    The services it starts inherit env (their display) and write to stderr."""
    bus = procs.start(["dbus-daemon", f"--config-file={private_bus_config(workdir)}", "--nofork",
                       "--print-address=1", f"--address=unix:path={workdir}/bus"],
                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, bufsize=0, env=env)
    address = read_line(bus.stdout, 20).strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    return address


def start_demo_server(procs, binary, *args, instances=1):
    """Runs the demo server with args; returns the process and the URLs of its instances."""
    proc = procs.start([binary, "--instances", str(instances), *args], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, bufsize=0)
    urls = []
    while len(urls) < instances:
        line = read_line(proc.stdout, 20)
        if not line:
            raise RuntimeError(f"the demo server {' '.join(args)} did not start")
        match = re.match(r"demo server: (http://\S+)", line)
        if match:
            urls.append(match.group(1))
    return proc, urls
