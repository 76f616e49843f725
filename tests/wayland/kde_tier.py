#!/usr/bin/python3
"""The KDE tier: the platform layer in a headless KDE Plasma session (kwin + the KDE portal).

    tests/rig/with-rig.sh --no-desktop -- tests/rig/with-kde.sh -- /usr/bin/python3 tests/wayland/kde_tier.py BUILD
    (or CTest wayland_kde inside the rig; both skip, exit 77, when KDE's packages are missing)

BUILD is the build folder (build/ci). Keys are pressed the way a user's keyboard would reach
kwin: through a RemoteDesktop portal session of this script. Checks:
  - the GlobalShortcuts portal reports press and release of the registered shortcut, and a
    changed shortcut is carried through (the new keys work, the old ones no longer do);
  - typing by paste puts the Unicode table into a native Wayland text field exactly, and the
    user's clipboard (three types, one of them not text) is back afterwards, byte for byte;
  - a text whose every character is on the layout's keys is typed as keys: it arrives exactly
    and the clipboard is never touched.
Needs python3-gi (Gio) besides the packages with-kde.sh names. Prints one line per check.
"""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

try:
    from gi.repository import Gio, GLib
except ImportError:
    print("KDE tier: python3-gi is missing (apt-get install python3-gi)", file=sys.stderr)
    sys.exit(77)  # skipped

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/ci"
PROBE = os.path.join(BUILD, "tests", "wayland", "velmora_platform_probe")
FIELD = os.path.join(BUILD, "tests", "velmora_test_field")
TABLE = "café — ü € ß\n漢字かな 한국어 🎙️ 👍🏽"

KEY = {"ctrl": 29, "shift": 42, "alt": 56, "space": 57, "d": 32, "v": 47}
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (f": {detail}" if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(name)


class Fingers:
    """A RemoteDesktop portal session that presses keys on kwin's seat."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.count = 0
        self.loop = GLib.MainLoop()
        self.session = self.request("CreateSession", lambda t: GLib.Variant(
            "(a{sv})", ({"handle_token": GLib.Variant("s", t),
                         "session_handle_token": GLib.Variant("s", f"kdetier{id(self)}")},)))["session_handle"]
        self.request("SelectDevices", lambda t: GLib.Variant(
            "(oa{sv})", (self.session, {"handle_token": GLib.Variant("s", t), "types": GLib.Variant("u", 1)})))
        self.request("Start", lambda t: GLib.Variant(
            "(osa{sv})", (self.session, "", {"handle_token": GLib.Variant("s", t)})))

    def request(self, method, args):
        self.count += 1
        token = f"kdetier{self.count}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        answer = {}

        def on_response(_bus, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()
            self.loop.quit()

        sub = self.bus.signal_subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                                        "Response", path, None, Gio.DBusSignalFlags.NONE, on_response)
        self.bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.RemoteDesktop", method, args(token), None,
                           Gio.DBusCallFlags.NONE, 5000, None)
        GLib.timeout_add(10000, self.loop.quit)
        self.loop.run()
        self.bus.signal_unsubscribe(sub)
        if answer.get("code") != 0:
            raise RuntimeError(f"RemoteDesktop {method} answered {answer}")
        return answer["results"]

    def key(self, name, down):
        self.bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeycode",
                           GLib.Variant("(oa{sv}iu)", (self.session, {}, KEY[name], 1 if down else 0)),
                           None, Gio.DBusCallFlags.NONE, 5000, None)

    def press(self, *names):
        for n in names:
            self.key(n, True)

    def release(self, *names):
        for n in reversed(names):
            self.key(n, False)


class Lines:
    """A child process whose output lines are awaited."""

    def __init__(self, args, **kw):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, **kw)
        self.lines = queue.Queue()
        self.history = []  # every line so far, also those expect() passed over
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.history.append(line.strip())
            self.lines.put(line.strip())

    def expect(self, wanted, timeout=10):
        end = time.monotonic() + timeout
        seen = []
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            seen.append(line)
            if line.startswith(wanted) or line.startswith("error"):
                return line
        return " | ".join(seen) or "(nothing)"

    def quiet(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def shortcuts(fingers):
    first = Lines([PROBE, "keys", "CommandOrControl+Shift+Space"])
    ready = first.expect("ready", 20)
    check("GlobalShortcuts portal takes Ctrl+Shift+Space", ready == "ready", ready)
    if ready != "ready":
        first.close()
        return
    for n in range(3):
        fingers.press("ctrl", "shift", "space")
        pressed = first.expect("pressed")
        fingers.release("ctrl", "shift", "space")
        released = first.expect("released")
        check(f"hold {n + 1}: press then release", (pressed, released) == ("pressed", "released"),
              f"{pressed} / {released}")
    first.close()

    # The user changes the shortcut: the new keys work, the old ones are gone.
    second = Lines([PROBE, "keys", "CommandOrControl+Alt+D"])
    ready = second.expect("ready", 20)
    check("a changed shortcut is registered", ready == "ready", ready)
    if ready == "ready":
        fingers.press("ctrl", "alt", "d")
        pressed = second.expect("pressed")
        fingers.release("ctrl", "alt", "d")
        released = second.expect("released")
        check("the changed shortcut reports press and release", (pressed, released) == ("pressed", "released"),
              f"{pressed} / {released}")
        fingers.press("ctrl", "shift", "space")
        fingers.release("ctrl", "shift", "space")
        check("the old keys no longer trigger it", second.quiet(0.5) is None)
    second.close()


def entered_ms(proc):
    """The probe's "entered in MS ms" lines (its stderr, read once it has ended)."""
    return sorted(float(line.split()[2]) for line in proc.stderr if line.startswith("entered in "))


def median_line(what, values):
    if values:
        print(f"     {what}: median {values[len(values) // 2]:.1f} ms "
              f"(min {values[0]:.1f}, max {values[-1]:.1f}, n={len(values)})")


def read_field(field_file, wanted, timeout=5):
    end = time.monotonic() + timeout
    text = ""
    while time.monotonic() < end:
        with open(field_file, encoding="utf-8") as f:
            text = f.read()
        if text == wanted:
            break
        time.sleep(0.05)
    return text


def wl_paste(*args):
    return subprocess.run(["wl-paste", "--no-newline", *args], capture_output=True, timeout=5).stdout


def paste_typing():
    work = tempfile.mkdtemp()
    field_file = os.path.join(work, "field")
    field = Lines([FIELD, field_file], env={**os.environ, "QT_QPA_PLATFORM": "wayland"})
    check("the native text field opens", field.expect("ready", 20).startswith("ready"))
    time.sleep(0.5)  # kwin gives it the keyboard focus once it is mapped

    user = {"text/plain;charset=utf-8": "the user's own words ✓".encode(),
            "text/html": b"<b>the user's own words</b>",
            "application/x-velmora-test": bytes(range(256)) * 64}
    args = []
    for i, (mime, data) in enumerate(user.items()):
        path = os.path.join(work, f"user{i}")
        with open(path, "wb") as f:
            f.write(data)
        args.append(f"{mime}={path}")
    owner = Lines([PROBE, "own", *args])
    check("the user's clipboard is set", owner.expect("ready") == "ready")

    table = os.path.join(work, "table")
    with open(table, "w", encoding="utf-8") as f:
        f.write(TABLE)
    typist = Lines([PROBE, "type", table], stderr=subprocess.PIPE)
    typed = typist.expect("typed", 20)
    check("paste typing reports the text typed", typed == "typed", typed)
    end = time.monotonic() + 5
    text = ""
    while time.monotonic() < end:
        with open(field_file, encoding="utf-8") as f:
            text = f.read()
        if text == TABLE:
            break
        time.sleep(0.05)
    check("the Unicode table arrived exactly", text == TABLE, repr(text))

    types = set(wl_paste("--list-types").decode().split())
    check("the user's clipboard types are back", set(user) <= types, f"{types}")
    for mime, data in user.items():
        check(f"the user's {mime} is back byte for byte", wl_paste("--type", mime) == data)

    # Every character on the layout's keys (the rig's US layout, Shift included, a line break):
    # typed as keys, so the clipboard never changes. A watcher notes every clipboard change.
    changes = os.path.join(work, "changes")
    watcher = subprocess.Popen(["wl-paste", "--watch", "sh", "-c", f"cat >/dev/null; echo x >>{changes}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 5
    while time.monotonic() < end and not os.path.exists(changes):  # it reports the current one first
        time.sleep(0.05)
    plain = os.path.join(work, "plain")
    with open(plain, "w", encoding="utf-8") as f:
        f.write("\nPlain keys: A-Z, 0-9 & (#1)! ")
    keys = Lines([PROBE, "type", plain], stderr=subprocess.PIPE)
    check("key typing reports the text typed", keys.expect("typed", 20) == "typed")
    wanted = TABLE + "\nPlain keys: A-Z, 0-9 & (#1)! "
    text = read_field(field_file, wanted)
    check("the plain text arrived exactly", text == wanted, repr(text[-40:]))
    with open(changes) as f:
        seen = len(f.readlines())
    check("... and the clipboard was never touched", seen == 1, f"{seen - 1} changes")
    check("... so the user's clipboard is still theirs", all(wl_paste("--type", m) == d for m, d in user.items()))
    watcher.terminate()
    watcher.wait(5)
    keys.close()

    # Token -> characters both ways: the same six-character word as keys, and with one character
    # outside the layout as a paste (the program's side: the call until it returns); and a
    # 300-character text as keys. Each run stays until the end: the last one serves the user's
    # clipboard, given back.
    runs = []
    sentence = " The quick brown fox jumps over the lazy dog, 12345." * 6
    for word, how, times in ((" senor", "keys", 15), (" señor", "paste", 15), (sentence[:300], "300 keys", 5)):
        path = os.path.join(work, "word-" + how)
        with open(path, "w", encoding="utf-8") as f:
            f.write(word)
        run = Lines([PROBE, "type", path, str(times)], stderr=subprocess.PIPE)
        check(f"{times} texts as {how} are reported typed", run.expect("typed", 60) == "typed")
        wanted += word * times
        text = read_field(field_file, wanted, 20)
        check(f"... and all {times} arrived exactly ({how})", text == wanted, repr(text[-40:]))
        runs.append((run, how))
    so_far = wanted

    # Paste-with-restore, one text after the other as a dictation's words come, beside a
    # clipboard manager that reads every new clipboard at once (as Klipper does): its reads are
    # not taken for the paste's. And how long until the user's clipboard is back after each
    # paste's keys (median of 15).
    manager = subprocess.Popen(["wl-paste", "--type", "text/plain;charset=utf-8", "--watch", "cat"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    word = os.path.join(work, "word")
    with open(word, "w", encoding="utf-8") as f:
        f.write(" señal")
    bench = Lines([PROBE, "type", word, "15"], stderr=subprocess.PIPE)
    check("15 pastes in a row are reported typed", bench.expect("typed", 60) == "typed")
    time.sleep(0.3)
    with open(field_file, encoding="utf-8") as f:
        pasted = f.read()
    check("... and all 15 arrived, beside a clipboard manager", pasted == so_far + " señal" * 15,
          repr(pasted[-60:]))
    manager.terminate()
    manager.wait(5)

    # No text field has the focus: nothing reads the paste, so the text is not reported typed
    # (the program then puts it on the clipboard and says so), and the user's clipboard is back.
    field.close()
    time.sleep(0.3)
    again = Lines([PROBE, "type", table], stderr=subprocess.DEVNULL)
    outcome = again.expect("typed", 20)
    check("a paste nobody takes is not reported typed", outcome.startswith("error"), outcome)
    check("... and the user's clipboard is back", all(wl_paste("--type", m) == d for m, d in user.items()))
    again.close()
    bench.close()  # it served the user's clipboard, given back, until now
    back = sorted(int(line.split(" back ")[1].split()[0]) for line in bench.proc.stderr if "clipboard is back" in line)
    if back:
        print(f"     previous clipboard back after the paste keys: median {back[len(back) // 2]} ms "
              f"(min {back[0]}, max {back[-1]}, n={len(back)})")
    for run, how in runs:
        run.close()
        median_line(f"a text entered as {how}", entered_ms(run.proc))
    typist.close()
    for line in typist.proc.stderr:
        if "clipboard is back" in line:
            print("     " + line.strip().split("] ")[-1])
    owner.close()


def portal_pid():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.freedesktop.portal.Desktop",)),
                          None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def portal_restart(fingers):
    """The portal quits while the shortcut is held, then comes back: the hold ends, and the
    shortcut is registered again by itself."""
    probe = Lines([PROBE, "keys", "CommandOrControl+Shift+Space"])
    if probe.expect("ready", 20) != "ready":
        check("the shortcut is registered before the portal goes", False)
        return None
    fingers.press("ctrl", "shift", "space")
    check("held before the portal goes", probe.expect("pressed") == "pressed")
    os.kill(portal_pid(), 15)
    released = probe.expect("released")
    check("the portal going away ends the hold", released == "released", released)
    # What the program shows the user comes from this news, which arrives before the release.
    lost = [line for line in probe.history if line.startswith("mode:")]
    check("the loss is reported once, with its reason, before the release",
          len(lost) == 1 and lost[0].startswith("mode: off (the desktop") and
          probe.history.index(lost[0]) < probe.history.index("released"), lost)
    # Its successor, as D-Bus activation would start it in a desktop session.
    portal = subprocess.Popen(["/usr/libexec/xdg-desktop-portal"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    end = time.monotonic() + 15
    pressed = None
    while time.monotonic() < end and pressed != "pressed":
        try:
            fingers = Fingers()
        except Exception:  # the portal is not up yet
            time.sleep(0.2)
            continue
        fingers.release("ctrl", "shift", "space")
        fingers.press("ctrl", "shift", "space")
        pressed = probe.expect("pressed", 1)
    fingers.release("ctrl", "shift", "space")
    check("the shortcut works again once the portal is back", pressed == "pressed", pressed)
    modes = [line for line in probe.history if line.startswith("mode:")]
    check("its return is reported once", modes[1:] == ["mode: on"], modes)
    probe.close()
    return portal


def main():
    fingers = Fingers()
    shortcuts(fingers)
    paste_typing()
    portal = portal_restart(fingers)  # last: it replaces the rig's portal
    if portal:
        portal.terminate()
        portal.wait(10)
    print("KDE tier: " + ("all checks passed" if not failures else f"{len(failures)} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
