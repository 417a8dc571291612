#!/usr/bin/env python3
"""Kills the application at random moments while it writes its files.

Each try starts the simulator build (`--simulate --commands-on-stdin`, no
display needed, a private home), drives the settings and schedule pages so
that both files are rewritten again and again while the history fills,
reads the row counts through a connection of its own (rows another
connection sees are committed), and kills the process with SIGKILL at a
random moment. Then every file must parse and hold either what it held
before or one of the values entered since, the database must pass its
integrity check and hold every row counted, and no temporary file of a save
may outlive the next start.

Usage: crash_test.py APP [--tries N] [--seed S] [--keep DIR]
Prints one line per failure and, last, "tries T, corrupt files C, rows lost
R, temp files left L"; exits 1 when any of them is not zero.
"""

import argparse
import json
import os
import random
import select
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def folder(home):
    return home / "data" / "OrvaneUpsMonitor-simulator"


def row_counts(db):
    """Rows committed, as a separate reader sees them; None before the file exists."""
    if not db.exists():
        return None
    try:
        con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=2)
        try:
            return {t: con.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] for t in ("metrics", "events")}
        finally:
            con.close()
    except sqlite3.Error:
        return None  # the tables are not there yet


def temp_files(data):
    return {p.name for p in data.glob(".*.json.*")} if data.exists() else set()


def read_json(path):
    if not path.exists():
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class Try:
    def __init__(self, app, home, rng):
        self.rng = rng
        env = dict(os.environ)
        env.update({
            "HOME": str(home),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "QT_QPA_PLATFORM": "offscreen",
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        self.proc = subprocess.Popen([app, "--simulate", "--commands-on-stdin"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.volts_sent = []
        self.schedules_sent = 0

    def send(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass

    def drain(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], 0)
        if ready:
            try:
                self.proc.stdout.read()
            except (BlockingIOError, OSError):
                pass

    def drive(self, counter):
        """One round of entries: a threshold (settings) and a schedule (schedules)."""
        volts = round(240.0 + (counter % 200) / 10, 1)
        self.volts_sent.append(volts)
        minute = counter % (24 * 60)
        self.send("click sidebar_alertThresholds")
        self.send(f"type inputVoltageWarningVolt {volts}")
        self.send("click sidebar_schedule")
        self.send(f"click day{counter % 7}")
        self.send(f"type shutdownTime {minute // 60:02d}:{minute % 60:02d}")
        self.send(f"type restoreTime {(minute // 60 + 1) % 24:02d}:{minute % 60:02d}")
        self.send("click addPowerSchedule")
        self.schedules_sent += 1

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--tries", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="folder for the private home (default: a temporary one)")
    args = parser.parse_args()
    rng = random.Random(args.seed)

    base = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="orvane-crash-"))
    home = base / "home"
    data = folder(home)
    corrupt = lost = left = 0
    counter = 0
    leftover = set()

    def failure(n, text):
        print(f"try {n} (seed {args.seed}): {text}", flush=True)

    for n in range(1, args.tries + 1):
        settings_before = read_json(data / "settings.json") if (data / "settings.json").exists() else None
        schedules_before = read_json(data / "schedules.json") if (data / "schedules.json").exists() else None
        old_volts = settings_before.get("InputVoltageWarningVolt") if settings_before else None
        old_tasks = (schedules_before or {}).get("Tasks", [])

        run = Try(args.app, home, rng)
        deadline = time.monotonic() + rng.uniform(0.5, 15.0)
        committed = None
        while time.monotonic() < deadline:
            if run.proc.poll() is not None:
                break
            run.drive(counter)
            counter += 1
            run.drain()
            time.sleep(rng.uniform(0.05, 0.4))
            committed = row_counts(data / "upsdata.db") or committed
        if run.proc.poll() is not None:
            failure(n, f"the application ended by itself with status {run.proc.returncode}")
            corrupt += 1
            continue
        # The last count right before the kill: every row in it is committed.
        committed = row_counts(data / "upsdata.db") or committed
        run.kill()

        # The temporary files of the previous kill were cleared by this start.
        still = leftover & temp_files(data)
        if still:
            left += len(still)
            failure(n, f"temporary files left after a start: {sorted(still)}")
        leftover = temp_files(data)

        # The settings: parse, and hold the old value or one entered since.
        try:
            settings = read_json(data / "settings.json")
            if settings is not None:
                volts = settings.get("InputVoltageWarningVolt")
                # The field saves as it is typed: every prefix of an entered
                # value ("2", "24", "245.") is a value the user entered too.
                allowed = {old_volts}
                for sent in run.volts_sent:
                    typed = str(sent)
                    allowed |= {float(typed[:k]) for k in range(1, len(typed) + 1) if typed[:k].rstrip(".")}
                allowed |= set(run.volts_sent)
                if settings_before is None and volts is not None and volts not in allowed:
                    allowed.add(volts)  # the first file holds the default
                if volts not in allowed:
                    corrupt += 1
                    failure(n, f"settings.json holds {volts}, neither the old {old_volts} nor an entered value")
        except (ValueError, OSError) as e:
            corrupt += 1
            failure(n, f"settings.json does not parse: {e}")

        # The schedules: parse, keep the old list, gain at most what was added.
        try:
            schedules = read_json(data / "schedules.json")
            if schedules is not None:
                tasks = schedules.get("Tasks", [])
                if tasks[:len(old_tasks)] != old_tasks or len(tasks) > len(old_tasks) + run.schedules_sent:
                    corrupt += 1
                    failure(n, f"schedules.json: {len(old_tasks)} tasks before, {len(tasks)} after "
                               f"{run.schedules_sent} added, the old ones changed or too many")
            elif schedules_before is not None:
                corrupt += 1
                failure(n, "schedules.json disappeared")
        except (ValueError, OSError) as e:
            corrupt += 1
            failure(n, f"schedules.json does not parse: {e}")

        # The history: intact, and every row counted before the kill is there.
        db = data / "upsdata.db"
        if db.exists():
            try:
                con = sqlite3.connect(str(db), timeout=5)
                check = con.execute("PRAGMA integrity_check").fetchone()[0]
                tables = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
                # Killed before the tables' transaction committed: an empty file.
                counts = {t: con.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] if t in tables else 0
                          for t in ("metrics", "events")}
                con.close()
                if check != "ok":
                    corrupt += 1
                    failure(n, f"upsdata.db integrity: {check}")
                if committed:
                    for table, count in committed.items():
                        if counts[table] < count:
                            lost += count - counts[table]
                            failure(n, f"{table}: {count} rows committed, {counts[table]} after the kill")
            except sqlite3.Error as e:
                corrupt += 1
                failure(n, f"upsdata.db: {e}")
        if n % 25 == 0:
            print(f"... {n} tries", flush=True)

    # A last start and an orderly stop clear what the last kill left.
    if leftover:
        run = Try(args.app, home, rng)
        time.sleep(5)
        run.proc.send_signal(signal.SIGTERM)
        run.proc.wait(timeout=30)
        still = leftover & temp_files(data)
        left += len(still)
        if still:
            failure(args.tries, f"temporary files left after the last start: {sorted(still)}")

    print(f"tries {args.tries}, corrupt files {corrupt}, rows lost {lost}, temp files left {left}")
    return 1 if corrupt or lost or left else 0


if __name__ == "__main__":
    sys.exit(main())
