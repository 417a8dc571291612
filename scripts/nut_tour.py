#!/usr/bin/env python3
"""Every page of the application on a UPS that a real NUT server shares.

Starts Debian's upsd and dummy-ups from a private folder on a free loopback
port, runs the application on it (`--simulate --nut-server`: the server's
UPS on the demo's stand-ins, so nothing is ever shut down) under the X
display xvfb-run provides, and drives it through every page with the widget
commands on its standard input, saving a picture of each:

    xvfb-run -a python3 scripts/nut_tour.py APP OUTPUT [--language zh|en|es]

The UPS goes from utility power to its battery, to a low battery and back
(dummy-ups re-reads its file when it changes); the status pages are taken in
each state, the others on utility power. Writes OUTPUT/<language>/<n>-<screen>.png
(and <screen>-whole.png where a page is taller than the window) and prints
the path of each picture. Needs nut-server (upsd, dummy-ups).
"""

import argparse
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

UPSD = "/lib/nut/upsd"
DUMMY = "/lib/nut/dummy-ups"

# A UPS that reports what a MegaTec unit behind NUT's blazer driver does,
# with the driver's own delays.
BASE = {
    "device.type": "ups",
    "ups.mfr": "ACME Power",
    "ups.model": "Line 1500",
    "ups.firmware": "2.41",
    "ups.type": "online",
    "ups.load": "23",
    "ups.temperature": "31.5",
    "ups.beeper.status": "enabled",
    "ups.delay.shutdown": "30",
    "ups.delay.start": "180",
    "input.voltage.nominal": "230",
    "input.frequency.nominal": "50",
    "battery.voltage.nominal": "24",
}
STATES = {
    "OL": {"ups.status": "OL", "input.voltage": "229.0", "input.frequency": "50.0", "output.voltage": "230.0",
           "battery.voltage": "27.2", "battery.charge": "100", "battery.runtime": "2400"},
    "OB": {"ups.status": "OB", "input.voltage": "0.0", "input.frequency": "0.0", "output.voltage": "229.0",
           "battery.voltage": "24.6", "battery.charge": "71", "battery.runtime": "1380"},
    "OB LB": {"ups.status": "OB LB", "input.voltage": "0.0", "input.frequency": "0.0", "output.voltage": "228.0",
              "battery.voltage": "21.9", "battery.charge": "12", "battery.runtime": "150"},
}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Nut:
    def __init__(self, folder):
        self.conf = folder / "conf"
        self.state = folder / "state"
        self.conf.mkdir(parents=True)
        self.state.mkdir(mode=0o700)
        self.port = free_port()
        self.env = dict(os.environ, NUT_CONFPATH=str(self.conf), NUT_STATEPATH=str(self.state),
                        NUT_ALTPIDPATH=str(self.state))
        self.set_state("OL")
        self.write("ups.conf", "[tour]\n  driver = dummy-ups\n  port = ups.dev\n  pollinterval = 1\n")
        self.write("upsd.conf", f"LISTEN 127.0.0.1 {self.port}\n")
        self.write("upsd.users", "[monitor]\n  password = s3cret\n  upsmon secondary\n")
        logs = open(folder / "nut.log", "w")
        self.driver = subprocess.Popen([DUMMY, "-F", "-u", "root", "-a", "tour"], env=self.env, stdout=logs,
                                       stderr=logs)
        self.upsd = subprocess.Popen([UPSD, "-F", "-u", "root"], env=self.env, stdout=logs, stderr=logs)

    def write(self, name, text):
        path = self.conf / name
        path.write_text(text)
        path.chmod(0o600)

    def set_state(self, name):
        values = dict(BASE, **STATES[name])
        self.write("ups.dev", "".join(f"{k}: {v}\n" for k, v in values.items()))

    def target(self):
        return f"tour@127.0.0.1:{self.port}"

    def stop(self):
        for process in (self.upsd, self.driver):
            process.terminate()
            process.wait()


class App:
    def __init__(self, app, home, target, language):
        data = home / "data" / "OrvaneUpsMonitor-simulator"
        data.mkdir(parents=True)
        # A long warning, so that its card can be taken; the demo only
        # records the shutdown that follows.
        (data / "settings.json").write_text(
            f'{{"Language": "{language}", "ShutdownGraceSeconds": 120, "TurnOffUpsOutputOnShutdown": true}}')
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                   XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"),
                   ASAN_OPTIONS="detect_leaks=0", TZ=os.environ.get("TZ", "Asia/Taipei"))
        env.pop("QT_QPA_PLATFORM", None)
        self.proc = subprocess.Popen([app, "--simulate", "--nut-server", target, "--commands-on-stdin",
                                      "--screenshot", str(home / "hero.png")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.output = ""

    def read_until(self, wanted, timeout=30):
        """Reads standard output until a line holds `wanted`; that line."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.output.splitlines():
                if wanted in line:
                    self.output = self.output[self.output.index(line) + len(line):]
                    return line
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                self.output += chunk.decode("utf-8", "replace")
        sys.exit(f"no line with {wanted!r} came; the last output:\n{self.output[-2000:]}")

    def ask(self, command, timeout=30):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        verb, name = command.split(" ")[:2]
        answer = self.read_until(f" {name}", timeout)
        if answer.startswith("failed"):
            sys.exit(answer)
        return answer

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("output")
    parser.add_argument("--language", default="zh", choices=["zh", "en", "es"])
    args = parser.parse_args()
    if not os.access(UPSD, os.X_OK) or not os.access(DUMMY, os.X_OK):
        sys.exit("NUT's upsd and dummy-ups are needed (Debian package nut-server)")
    if not os.environ.get("DISPLAY"):
        sys.exit("run under xvfb-run -a")
    out = Path(args.output) / args.language
    out.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="orvane-nut-tour-") as scratch:
        nut = Nut(Path(scratch))
        app = None
        try:
            time.sleep(2)  # upsd reaches its driver
            app = App(args.app, Path(scratch) / "home", nut.target(), args.language)
            app.read_until("info ")
            count = [0]

            def capture(screen, settle=1.5):
                time.sleep(settle)  # background queries and the next poll
                count[0] += 1
                path = out / f"{count[0]:02d}-{screen}.png"
                app.ask(f"capture mainWindow {path}")
                print(path, flush=True)

            def page(item, check):
                app.ask(f"click sidebar_{item}")
                app.ask(check)

            page("currentStatus", "show statusTab0")
            for tab, screen in enumerate(["status-diagram", "status-gauges", "status-trend"]):
                app.ask(f"click statusTab{tab}")
                capture(f"ol-{screen}")
            page("deviceControl", "show beeperButton")
            capture("device-control")
            page("alertThresholds", "show inputVoltageWarningVolt")
            capture("alert-thresholds")
            page("schedule", "texts scheduleList")
            capture("schedule")
            page("shutdownSettings", "show nutHost")
            capture("shutdown-settings")
            page("emailSettings", "show smtpPort")
            capture("email-settings")
            page("history", "texts historyTabs")
            app.ask("click chartRefresh")
            capture("history-chart", 3)
            tabs = {"zh": ["事件記錄", "自測紀錄", "停電與匯出"],
                    "en": ["Event Log", "Self-Test Log", "Outages & Export"],
                    "es": ["Registro de eventos", "Registro de autopruebas", "Cortes y exportación"]}[args.language]
            for tab, screen in zip(tabs, ["history-events", "history-self-tests", "history-outages"]):
                app.ask(f"choose historyTabs {tab}")
                capture(screen)
            page("basicInfo", "texts basicInfoCard")
            capture("basic-info")

            # Utility power fails, the battery runs low, utility power returns.
            page("currentStatus", "show statusTab0")
            app.ask("click statusTab0")
            nut.set_state("OB")
            app.read_until("hero: ")
            capture("ob-status-diagram", 3)
            app.ask("click statusTab1")
            capture("ob-status-gauges")
            page("basicInfo", "texts basicInfoCard")
            capture("ob-basic-info")
            page("currentStatus", "show statusTab0")
            app.ask("click statusTab0")
            nut.set_state("OB LB")
            app.ask("texts shutdownWarningCard", 30)
            capture("ob-lb-shutdown-warning")
            nut.set_state("OL")
            app.read_until("hero: ")
            capture("ol-again-status-diagram", 3)
            page("history", "texts historyTabs")
            app.ask(f"choose historyTabs {tabs[0]}")
            capture("ol-again-history-events", 3)
        finally:
            if app is not None:
                app.stop()
            nut.stop()


if __name__ == "__main__":
    main()
