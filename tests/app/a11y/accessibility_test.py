#!/usr/bin/python3
"""The application as a screen reader meets it: through the real AT-SPI bus.

Starts a private session bus, the accessibility bus, and the demo
(--simulate) with Qt's accessibility bridge on, on the X display that
xvfb-run gives. In each language it walks every page and fails on any
interactive control without a name, and on a sidebar or option list that
does not say which item is chosen; then it pulls the simulated mains and
fails unless the shutdown warning is an alert that holds the focus on its
Cancel button with nothing else behind it reachable.

Usage: accessibility_test.py APPLICATION. Exit 77 (skipped) where the
accessibility pieces are not installed.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PAGES = ["currentStatus", "deviceControl", "alertThresholds", "schedule", "shutdownSettings", "emailSettings",
         "history", "basicInfo"]
LANGUAGES = [("zh", "繁體中文"), ("en", "English"), ("es", "Español")]


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


class Demo:
    """The application with --commands-on-stdin: one command, its answer."""

    def __init__(self, program, env):
        self.process = subprocess.Popen([program, "--simulate", "--commands-on-stdin"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True,
                                        bufsize=1)

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            if line.startswith(("done ", "failed ", "shown ", "texts ")):
                return line.strip()
        raise AssertionError("no answer to " + command)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.path.exists(LAUNCHER) or not shutil.which("dbus-daemon"):
        skip("at-spi2-core or dbus-daemon is not installed")
    home = tempfile.mkdtemp(prefix="a11y-test-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    bus = subprocess.run(["dbus-daemon", "--session", "--address=unix:path=" + os.path.join(home, "bus"), "--fork",
                          "--print-pid"], capture_output=True, text=True, check=True)
    bus_pid = int(bus.stdout.split()[0])
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "bus"), XDG_RUNTIME_DIR=runtime,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"), HOME=home,
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", NO_AT_BRIDGE="0")
    env.pop("QT_QPA_PLATFORM", None)
    os.environ.update({k: env[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    demo = None
    try:
        try:
            import pyatspi
        except ImportError:
            skip("python3-pyatspi is not installed")
        folder = os.path.join(home, "data", "OrvaneUpsMonitor-simulator")
        os.makedirs(folder)
        # No delay after a power loss, and a warning long enough to read.
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump({"ShutdownDelayMinutes": 0.0, "ShutdownGraceSeconds": 120}, f)
        demo = Demo(sys.argv[1], env)
        return run(pyatspi, demo)
    finally:
        if demo:
            demo.stop()
        launcher.terminate()
        os.kill(bus_pid, signal.SIGTERM)
        shutil.rmtree(home, ignore_errors=True)


def application(pyatspi):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.childCount > 0 and app.getChildAtIndex(0) is not None:
                return app
        time.sleep(0.2)
    raise AssertionError("the application never appeared on the accessibility bus")


class Seen:
    """One showing node as it was read: its role, texts, states, and
    whether it lies inside an alert."""

    def __init__(self, pyatspi, node, in_alert):
        self.role = node.getRole()
        self.role_name = node.getRoleName()
        self.name = node.name or ""
        self.description = node.description or ""
        states = node.getState()
        self.states = {s for s in (pyatspi.STATE_FOCUSED, pyatspi.STATE_FOCUSABLE, pyatspi.STATE_ENABLED,
                                   pyatspi.STATE_SELECTED, pyatspi.STATE_CHECKED) if states.contains(s)}
        self.in_alert = in_alert


def walk(pyatspi, node, in_alert=False):
    """Every showing node under `node`, read at once."""
    if not node.getState().contains(pyatspi.STATE_SHOWING):
        return []
    seen = Seen(pyatspi, node, in_alert)
    out = [seen]
    inside = in_alert or seen.role == pyatspi.ROLE_ALERT
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            out += walk(pyatspi, child, inside)
    return out


def showing(pyatspi, app):
    """The tree as shown now; read again while a page is still being built."""
    for attempt in range(5):
        try:
            return walk(pyatspi, app)
        except Exception:
            time.sleep(0.5)
    raise AssertionError("the accessibility tree never held still")


def interactive(pyatspi):
    return {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
            pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_SPIN_BUTTON,
            pyatspi.ROLE_SLIDER, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_LIST,
            pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE}


def run(pyatspi, demo):
    app = application(pyatspi)
    roles = interactive(pyatspi)
    failures = []
    for code, language in LANGUAGES:
        answer = demo.ask("choose languageButton " + language)
        if not answer.startswith("done"):
            failures.append(answer)
        for page in PAGES:
            answer = demo.ask("click sidebar_" + page)
            if not answer.startswith("done"):
                failures.append(answer)
                continue
            time.sleep(0.5)  # the bridge reports what the page shows
            nodes = showing(pyatspi, app)
            for node in nodes:
                if node.role in roles and not node.name.strip():
                    failures.append("[%s] %s: a %s without a name" % (code, page, node.role_name))
            # The sidebar's rows are tabs, the page shown the selected one;
            # an option list's items are radio buttons, one of them checked.
            tabs = [n for n in nodes if n.role == pyatspi.ROLE_PAGE_TAB]
            if len(tabs) < len(PAGES) or not any(pyatspi.STATE_SELECTED in n.states for n in tabs):
                failures.append("[%s] %s: the sidebar shows no selected page tab" % (code, page))
            radios = [n for n in nodes if n.role == pyatspi.ROLE_RADIO_BUTTON]
            if page == "deviceControl" and not any(pyatspi.STATE_CHECKED in n.states for n in radios):
                failures.append("[%s] %s: no option list of checked radio buttons" % (code, page))
    if app.getChildAtIndex(0).getRole() != pyatspi.ROLE_FRAME:
        failures.append("the main window is a %s, not a frame" % app.getChildAtIndex(0).getRoleName())

    # The shutdown warning (Spanish is the language left on).
    demo.ask("click sidebar_deviceControl")
    demo.process.send_signal(signal.SIGUSR1)
    alert = None
    deadline = time.monotonic() + 30
    while alert is None and time.monotonic() < deadline:
        nodes = showing(pyatspi, app)
        alert = next((n for n in nodes if n.role == pyatspi.ROLE_ALERT), None)
        time.sleep(0.2)
    if alert is None:
        failures.append("the shutdown warning is not announced as an alert")
    else:
        time.sleep(0.5)
        nodes = showing(pyatspi, app)
        if not alert.name.strip() or not alert.description.strip():
            failures.append("the alert has no name or no description: %r %r" % (alert.name, alert.description))
        focused = [n for n in nodes if pyatspi.STATE_FOCUSED in n.states]
        if not any(n.role == pyatspi.ROLE_PUSH_BUTTON and n.in_alert for n in focused):
            failures.append("the focus is not on the warning's Cancel button: %s"
                            % [(n.role_name, n.name) for n in focused])
        for node in nodes:
            if (node.role in roles and {pyatspi.STATE_ENABLED, pyatspi.STATE_FOCUSABLE} <= node.states
                    and not node.in_alert):
                failures.append("reachable behind the warning: %s %r" % (node.role_name, node.name))
    for failure in failures:
        print("FAILED: " + failure)
    print("%d problem(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
