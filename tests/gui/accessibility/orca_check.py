#!/usr/bin/python3
"""Follows a conversation with the real screen reader, Orca, and checks what it says.

    orca_check.py PROGRAM

Starts, in a network namespace of its own, an X server, a session bus, the
AT-SPI bus with the screen reader marked as running, a window manager
(openbox), speech-dispatcher with its espeak-ng module into ALSA's null
device, Orca with its debug log written line by line, and the program. Then,
by keyboard alone (xdotool), as a blind user would:
  - tabs to Host and to Listen, and presses it: "Listen" and the waiting line
    are spoken;
  - tabs to the Font list and moves in it with the arrow keys: its value is
    spoken and the focus stays on the list;
  - a scripted peer joins, sends two messages and offers a file: each is
    spoken while the focus stays on the list where it was left;
  - opens the options window from the View menu by its access keys: it is
    spoken as "Options"; a changed nickname and Return save it to Settings.ini.
The verdicts come from the `SPEECH OUTPUT:` lines of Orca's own log and from
the focus as AT-SPI reports it. Exits 77 (skipped) with the reason where it
cannot run (not root, a package missing), 1 on a failed check.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_check as stack_parts  # noqa: E402  (the X server, buses and namespace)
from atspi_check import SKIP, PORT, WAIT, skip, fail, find  # noqa: E402

# Runs Orca's own code without its launcher: the launcher refuses to start
# while any process named "orca" runs for this user anywhere on the machine,
# and its debug file is buffered. Here the debug file is written line by line.
ORCA_LAUNCHER = r"""
import sys
log = sys.argv[1]
sys.argv = ["orca"]
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(log, "w", buffering=1)
from orca import orca
manager = orca.getSettingsManager()
# No braille display here: Orca would look for one at every utterance.
manager.activate(None, {"enableBraille": False, "enableBrailleMonitor": False})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
"""

SPEECHD_CONF = """AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
"""


# A record of the log begins with its time; an utterance may span lines:
# "12:00:00.123 - SPEECH OUTPUT: 'text'" and, after it, the voice Orca chose.
RECORD = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - ", re.M)
SAID = re.compile(r"SPEECH OUTPUT: '(.*)'(\s*\{[^{}]*\})?\s*$", re.S)


class Spoken:
    """The utterances of Orca's debug log, read as they come."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.lines = []  # every utterance so far
        self.seen = 0  # utterances already looked at by a wait
        self.partial = ""

    def read(self):
        if not os.path.exists(self.path):
            return
        with open(self.path, errors="replace") as log:
            log.seek(self.offset)
            data = log.read()
            self.offset = log.tell()
        data = self.partial + data
        starts = [m.start() for m in RECORD.finditer(data)]
        # The last record may still be growing: it is read with the next one.
        self.partial = data[starts[-1]:] if starts else data
        for begin, end in zip(starts, starts[1:]):
            said = SAID.search(data[begin:end])
            if said:
                self.lines.append(" ".join(said.group(1).split()))

    def since_mark(self):
        return self.lines[self.seen:]

    def mark(self):
        self.read()
        self.seen = len(self.lines)

    def wait(self, what, *needles, timeout=WAIT, required=True):
        """Waits until one utterance since the mark holds every needle; returns
        it (None after the timeout when it is not required)."""
        deadline = time.monotonic() + timeout
        while True:
            self.read()
            for i in range(self.seen, len(self.lines)):
                if all(n.lower() in self.lines[i].lower() for n in needles):
                    return self.lines[i]
            if time.monotonic() > deadline:
                if not required:
                    return None
                fail("Orca never said %s (%r); it said since: %r"
                     % (what, needles, self.since_mark()))
            time.sleep(0.05)


def key(env, *keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), env=env, check=True)


def typed(env, text):
    subprocess.run(["xdotool", "type", "--delay", "120", text], env=env, check=True)


def tab_to(env, spoken, what, *needles, limit=14):
    """Presses Tab until Orca speaks needles; returns what it said."""
    for _ in range(limit):
        spoken.mark()
        key(env, "Tab")
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            spoken.read()
            said = spoken.since_mark()
            if said:
                # Everything spoken for this Tab has come once the log is quiet a moment.
                time.sleep(0.3)
                spoken.read()
                said = " ".join(spoken.since_mark())
                break
            time.sleep(0.05)
        else:
            fail("Orca said nothing after Tab")
        print("Tab: %r" % said, flush=True)
        if all(n.lower() in said.lower() for n in needles):
            return said
    fail("Tab never reached %s; the last said was %r" % (what, spoken.lines[-5:]))


def focused(app):
    import pyatspi
    for acc, _ in stack_parts.tree(app):
        try:
            if acc.getState().contains(pyatspi.STATE_FOCUSED):
                return acc
        except Exception:
            continue
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        skip("needs root for a network namespace of its own")
    missing = [tool for tool in ("Xvfb", "dbus-daemon", "dbus-send", "openbox", "xdotool",
                                 "xprop", "speech-dispatcher", "orca") if shutil.which(tool) is None]
    if missing:
        skip("missing %s (Debian: orca openbox xdotool x11-utils speech-dispatcher "
             "speech-dispatcher-espeak-ng xvfb dbus-daemon dbus-bin)" % " ".join(missing))
    if not os.path.exists("/usr/lib/speech-dispatcher-modules/sd_espeak-ng"):
        skip("speech-dispatcher's espeak-ng module is missing "
             "(Debian: speech-dispatcher-espeak-ng)")
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        skip("/usr/libexec/at-spi-bus-launcher is missing (Debian: at-spi2-core)")
    import importlib.util
    for module in ("pyatspi", "orca"):
        if importlib.util.find_spec(module) is None:
            skip("the Python module %s is missing (Debian: python3-pyatspi, orca)" % module)
    if not os.access(program, os.X_OK):
        fail("no program at " + program)
    stack_parts.own_namespace()
    stack = stack_parts.Stack()
    try:
        return run(stack, program)
    finally:
        # KORVEL_ORCA_KEEP=FOLDER keeps Orca's log and the program's output there.
        keep = os.environ.get("KORVEL_ORCA_KEEP")
        if keep:
            for name in ("orca.log", "program.log"):
                if os.path.exists(os.path.join(stack.folder, name)):
                    shutil.copy(os.path.join(stack.folder, name), keep)
        stack.close()


def run(stack, program):
    env = dict(os.environ)
    for name in ("QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                 "SPEECHD_ADDRESS"):
        env.pop(name, None)
    env["HOME"] = stack.folder
    env["XDG_RUNTIME_DIR"] = stack.folder
    env["XDG_CONFIG_HOME"] = os.path.join(stack.folder, "config")
    env["XDG_DATA_HOME"] = os.path.join(stack.folder, "data")
    env["DISPLAY"] = stack_parts.start_x(stack)
    # Under AddressSanitizer, as in atspi_check.py: the X keyboard library's
    # strndup() of a name that fills its buffer is not taken for an overflow.
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":strict_string_checks=0:fast_unwind_on_malloc=0"
    stack_parts.start_buses(stack, env)
    os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME",
                                            "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                            "XDG_DATA_HOME")})
    # As a desktop does when the user turns the screen reader on.
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                    "string:org.a11y.Status", "string:ScreenReaderEnabled",
                    "variant:boolean:true"], env=env, check=True, capture_output=True)
    stack.start(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
    stack_parts.wait_for("the window manager", lambda: b"window id" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
        capture_output=True).stdout)

    speechd = os.path.join(env["XDG_CONFIG_HOME"], "speech-dispatcher")
    os.makedirs(speechd)
    with open(os.path.join(speechd, "speechd.conf"), "w") as conf:
        conf.write(SPEECHD_CONF)
    orca_log = os.path.join(stack.folder, "orca.log")
    stack.start([sys.executable, "-c", ORCA_LAUNCHER, orca_log], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    spoken = Spoken(orca_log)
    spoken.wait("Orca's start", "")
    folder = os.path.join(stack.folder, "app")
    os.mkdir(folder)
    copy = os.path.join(folder, "korvelchat")
    shutil.copy2(program, copy)
    settings_path = os.path.join(folder, "Settings.ini")
    with open(settings_path, "w") as settings:
        settings.write("[KorvelChat]\r\nNickName=Ann\r\nTTSOn=0\r\n")
    app_log = os.path.join(stack.folder, "program.log")
    stack_parts.APP_LOG = app_log
    app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    app_proc = stack.start([copy], env=app_env, cwd=folder, stdout=open(app_log, "wb"),
                           stderr=subprocess.STDOUT)

    def application():
        if app_proc.poll() is not None:
            fail("the program ended, status %s" % app_proc.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower() == "korvelchat" \
                    and find(app, "Korvel Chat", "frame"):
                return app
        return None
    import pyatspi
    app = stack_parts.wait_for("the program on the AT-SPI bus", application)
    print("first start: %r" % spoken.wait("the main window", "Korvel Chat"), flush=True)

    # Host, then Listen, by Tab and Space.
    tab_to(env, spoken, "Host", "Host", "radio button")
    spoken.mark()
    key(env, "space")
    spoken.wait("Host chosen", "selected")
    tab_to(env, spoken, "Listen", "Listen", "button")
    spoken.mark()
    key(env, "space")
    print("Listen: %r" % spoken.wait("the waiting line", "Waiting for connection"), flush=True)

    # The Font list says its value, and keeps the focus as it changes.
    said = tab_to(env, spoken, "the Font list", "Font", "combo box")
    fonts = find(find(app, "Korvel Chat", "frame"), "Font", "combo box")

    def entry():
        fonts.clear_cache()
        text = fonts.queryText()
        return text.getText(0, text.characterCount)
    if not entry() or entry() not in said:
        fail("the Font list was spoken without its value %r: %r" % (entry(), said))
    print("Font list: %r" % said, flush=True)
    spoken.mark()
    key(env, "Down")
    stack_parts.wait_for("the next font", lambda: entry() != said and entry() not in said)
    moved = spoken.wait("the next font", entry())
    print("Down in the list: %r" % moved, flush=True)
    spoken_state = focused(app)
    if spoken_state is None or spoken_state.getRoleName() != "combo box":
        fail("the focus left the Font list: %r" % (spoken_state and spoken_state.name))

    # A peer joins, writes twice and offers a file: each is spoken; the focus stays.
    peer = stack_parts.wait_for("the program listening", lambda: _connect())
    peer.settimeout(WAIT)
    spoken.mark()
    peer.sendall(b"[JOIN] bob")
    print("join: %r" % spoken.wait("the join", "bob has joined"), flush=True)
    peer.sendall(b"[MESSAGE] bob:hello from bob")
    print("message: %r" % spoken.wait("the first message", "bob", "hello from bob"), flush=True)
    peer.sendall(b"[MESSAGE] bob:second line here")
    print("message: %r" % spoken.wait("the second message", "bob", "second line here"),
          flush=True)
    now = focused(app)
    if now is None or now.getRoleName() != "combo box" or now.name != "Font":
        fail("a received line moved the focus to %r %r"
             % (now and now.getRoleName(), now and now.name))
    for line in spoken.since_mark():
        if "Type your message" in line:
            fail("the composer was spoken while lines came: %r" % line)
    peer.sendall(b"[SENDFILE] 5_notes.txt")
    print("offer: %r" % spoken.wait("the file offer", "notes.txt"), flush=True)
    spoken.mark()
    key(env, "Escape")

    # The options window by its menu's access keys; Return saves.
    # The keys go to the main window once it is active again.
    spoken.wait("the main window after the offer", "Korvel Chat frame")
    # The window manager may activate the window once more as the box goes,
    # which closes a menu opened meanwhile: the menu is opened again then, as
    # a user would, until the options window is spoken.
    said = None
    for attempt in range(4):
        last = attempt == 3
        spoken.mark()
        key(env, "alt+v")
        if not spoken.wait("the View menu", "Options", timeout=WAIT if last else 10,
                           required=last):
            print("the View menu closed at once; again", flush=True)
            continue
        # Simple Mode is read with its state.
        spoken.mark()
        key(env, "Down")
        said = spoken.wait("Simple Mode", "Simple Mode", timeout=WAIT if last else 10,
                           required=last)
        if said is None:
            print("the View menu closed before Down; again", flush=True)
            continue
        print("View menu, Down: %r" % said, flush=True)
        if "not checked" not in said:
            fail("Simple Mode was read without its state: %r" % said)
        spoken.mark()
        key(env, "Up")
        if not spoken.wait("Options again", "Options", timeout=WAIT if last else 10,
                           required=last):
            print("the View menu closed before Up; again", flush=True)
            continue
        spoken.mark()
        key(env, "o")
        said = spoken.wait("the options window", "Options", timeout=WAIT if last else 15,
                           required=last)
        if said is not None:
            break
        print("the View menu closed before its access key; again", flush=True)
    print("options window: %r" % said, flush=True)
    if "Form1" in " ".join(spoken.since_mark()):
        fail("the options window was spoken by its caption: %r" % spoken.since_mark())
    before = open(settings_path, "rb").read()
    key(env, "ctrl+a")
    typed(env, "Annie")

    def nick_typed():
        field = focused(app)
        if field is None or field.getRoleName() != "text":
            return False
        text = field.queryText()
        return text.getText(0, text.characterCount) == "Annie"
    stack_parts.wait_for("the nickname typed", nick_typed)
    spoken.mark()
    key(env, "Return")

    deadline = time.monotonic() + WAIT
    while b"NickName=Annie\r\n" not in open(settings_path, "rb").read():
        if time.monotonic() > deadline:
            fail("Return did not save the options: Settings.ini held %r before, %r now"
                 % (before, open(settings_path, "rb").read()))
        time.sleep(0.05)
    print("Return saved the options", flush=True)
    peer.close()
    return 0


def _connect():
    try:
        return socket.create_connection(("127.0.0.1", PORT), timeout=5)
    except OSError:
        return None


if __name__ == "__main__":
    sys.exit(main())
