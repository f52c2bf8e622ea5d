#!/usr/bin/python3
"""Reads the running program through the real accessibility stack.

    atspi_check.py PROGRAM [TABLE_FILE]

Starts, in a network namespace of its own (so that port 1300 meets no other
copy), an X server (Xvfb), a session bus, the AT-SPI bus (at-spi2-core) and the
program (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) from a folder of its own with a
Settings.ini; then, through pyatspi:
  - lists the role and name of every control of the main, options and transfer
    windows (printed, and written to TABLE_FILE when given) and checks them;
  - makes the program host, connects a scripted peer and sees the transcript
    raise a text-inserted event when the peer's message arrives;
  - presses "Send" through its accessible action and sees the message on the wire.
Exits 77 (skipped) with the reason when a part of the stack is missing, 1 on a
failed check. Everything it starts is ended on the way out.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
PORT = 1300
WAIT = 60.0  # seconds: generous, for a busy machine; a wait ends as soon as its event comes


def skip(why):
    print("SKIP: " + why, flush=True)
    sys.exit(SKIP)


APP_LOG = None


def fail(why):
    print("FAIL: " + why, flush=True)
    if APP_LOG and os.path.exists(APP_LOG):
        with open(APP_LOG, errors="replace") as log:
            print("The program's error output:\n" + log.read()[-4000:], flush=True)
    raise SystemExit(1)


def own_namespace():
    """Re-runs this script in a fresh network namespace, once."""
    if os.environ.get("KORVEL_ATSPI_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        skip("unshare and ip (util-linux, iproute2) are needed for a network namespace")
    env = dict(os.environ, KORVEL_ATSPI_NETNS="1")
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        skip("cannot make a network namespace (needs root): "
             + probe.stderr.decode(errors="replace").strip())
    os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)


class Stack:
    """The processes started, ended in the reverse order."""

    def __init__(self):
        self.procs = []
        self.folder = tempfile.mkdtemp(prefix="korvel-atspi-")

    def start(self, args, **kw):
        proc = subprocess.Popen(args, start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def wait_for(what, check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.05)


def accepts(path):
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def start_x(stack):
    """An X server on a display number no one else holds: tried until one starts."""
    import random
    numbers = random.sample(range(100, 900), 40)
    for number in numbers:
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        # -noreset: an X server resets when its last client leaves, and the
        # probe below is its first client; a program that connects during
        # that reset is turned away ("could not connect to display").
        server = stack.start(["Xvfb", ":%d" % number, "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lock = "/tmp/.X%d-lock" % number
        deadline = time.monotonic() + WAIT
        while server.poll() is None and time.monotonic() < deadline:
            # Ours once the lock names our server and its socket is there.
            try:
                with open(lock) as held:
                    mine = int(held.read().strip() or 0) == server.pid
            except (OSError, ValueError):
                mine = False
            if mine and accepts("/tmp/.X11-unix/X%d" % number):
                return ":%d" % number
            time.sleep(0.05)
        if server.poll() is None:
            server.terminate()
        server.wait()
    fail("no X server started")


def start_buses(stack, env):
    bus = stack.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    address = bus.stdout.readline().decode().strip()
    if not address:
        fail("the session bus did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    stack.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def a11y_bus():
        got = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                              "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                             env=env, capture_output=True)
        return got.returncode == 0 and b"unix:" in got.stdout
    wait_for("the AT-SPI bus", a11y_bus)


def tree(acc, depth=0):
    yield acc, depth
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from tree(child, depth + 1)


def find(root, name, role=None):
    for acc, _ in tree(root):
        if acc.name == name and (role is None or acc.getRoleName() == role):
            return acc
    return None


def do_action(acc, wanted=("press", "click", "toggle")):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, name in enumerate(names):
        if name.lower() in wanted:
            print("%s on %s %r" % (name, acc.getRoleName(), acc.name), flush=True)
            action.doAction(i)
            return
    fail("%s %r has no press action, only %r" % (acc.getRoleName(), acc.name, names))


# Roles of the controls a user works with, and of the parts that only show.
CONTROLS = {"push button", "check box", "radio button", "combo box", "text", "slider",
            "progress bar", "spin button", "toggle button", "menu item", "check menu item",
            "entry", "password text", "tree"}
SHOWN = {"label", "static", "image", "panel", "filler", "frame", "window", "dialog",
         "menu bar", "menu", "separator", "list", "list item", "scroll bar", "redundant object",
         "unknown"}


def controls_of(window):
    """(role, name, description) of every control below window, in tree order."""
    rows = []
    for acc, depth in tree(window):
        if depth == 0:
            continue
        role = acc.getRoleName()
        if role in ("menu", "menu item", "check menu item", "separator", "list item",
                    "list", "scroll bar"):
            continue  # the menus' and lists' entries are not the window's controls
        rows.append((role, acc.name, acc.description, depth))
    return rows


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    table_file = sys.argv[2] if len(sys.argv) > 2 else None
    for tool in ("Xvfb", "dbus-daemon", "dbus-send"):
        if shutil.which(tool) is None:
            skip(tool + " is missing (Debian: xvfb, dbus-daemon, dbus-bin)")
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        skip("/usr/libexec/at-spi-bus-launcher is missing (Debian: at-spi2-core)")
    try:
        import pyatspi  # noqa: F401  (Debian: python3-pyatspi)
        from gi.repository import GLib  # noqa: F401
    except ImportError as error:
        skip("pyatspi is missing (Debian: python3-pyatspi): %s" % error)
    if not os.access(program, os.X_OK):
        fail("no program at " + program)
    own_namespace()

    stack = Stack()
    try:
        return run(stack, program, table_file)
    finally:
        stack.close()


def run(stack, program, table_file):
    env = dict(os.environ)
    for key in ("QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
        env.pop(key, None)
    env["HOME"] = stack.folder
    env["XDG_RUNTIME_DIR"] = stack.folder
    env["XDG_CONFIG_HOME"] = os.path.join(stack.folder, "config")
    env["DISPLAY"] = start_x(stack)
    # Under AddressSanitizer, strict string checks take the X keyboard
    # library's strndup() of a name that fills its buffer exactly, without a
    # terminating zero, for an overflow: the rest of the checks stay on.
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    start_buses(stack, env)
    os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME",
                                            "XDG_RUNTIME_DIR")})

    # The program reads Settings.ini from beside itself.
    folder = os.path.join(stack.folder, "app")
    os.mkdir(folder)
    copy = os.path.join(folder, "korvelchat")
    shutil.copy2(program, copy)
    with open(os.path.join(folder, "Settings.ini"), "w") as settings:
        settings.write("[KorvelChat]\r\nNickName=Ann\r\nTTSOn=0\r\n")
    app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    global APP_LOG
    APP_LOG = os.path.join(stack.folder, "program.log")
    log = open(APP_LOG, "wb")
    app_proc = stack.start([copy], env=app_env, cwd=folder, stdout=log, stderr=log)

    import pyatspi
    from gi.repository import GLib

    def application():
        if app_proc.poll() is not None:
            fail("the program ended, status %s" % app_proc.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower() == "korvelchat":
                if find(app, "Korvel Chat", "frame"):
                    return app
        return None
    app = wait_for("the program on the AT-SPI bus", application)
    main_window = find(app, "Korvel Chat", "frame")

    # Listening from the start, so that the bus routes the events by the time they come.
    inserted = []

    def on_insert(event):
        if event.source is not None and event.source.name == "Transcript":
            inserted.append(event.any_data)
    pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")

    # The options and transfer windows, opened through the menus' accessible actions.
    do_action(find(main_window, "Options", "menu item"))
    options = wait_for("the options window",
                       lambda: find(app, "Save Options", "push button") and
                       [w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
                        if w is not None and find(w, "Save Options", "push button")][0])
    do_action(find(main_window, "File Transfer", "menu item"))
    transfer = wait_for("the transfer window",
                        lambda: [w for w in (app.getChildAtIndex(i)
                                             for i in range(app.childCount))
                                 if w is not None and find(w, "Send file", "push button")])[0]

    lines = ["| Window | Role | Name |", "|---|---|---|"]
    problems = []
    for title, window in (("Main", main_window), ("Options", options),
                          ("Transfer", transfer)):
        for role, name, description, _ in controls_of(window):
            if role not in CONTROLS:
                continue
            lines.append("| %s | %s | %s |" % (title, role, name))
            if not name.strip():
                problems.append("%s: a %s without a name (%s)" % (title, role, description))
    table = "\n".join(lines)
    print(table, flush=True)
    if table_file:
        with open(table_file, "w") as out:
            out.write(table + "\n")

    # What the issue names: label-buttons are push buttons named by their
    # caption; a drop-down list is named for its purpose, not by its value.
    expected = [(main_window, "push button", "Send"), (main_window, "push button", "Connect"),
                (options, "push button", "Background Color"),
                (main_window, "combo box", "Font"), (options, "combo box", "Voice"),
                (options, "combo box", "Sound output"), (options, "push button", "Try"),
                (options, "check box", "Say who wrote"),
                (options, "check box", "Read status lines"),
                (main_window, "text", "Transcript"), (main_window, "text", "Message"),
                (transfer, "push button", "Send file"), (transfer, "push button", "Cancel"),
                (transfer, "push button", "Remove"), (transfer, "tree", "Files to send")]
    for window, role, name in expected:
        if find(window, name, role) is None:
            problems.append("no %s named %r" % (role, name))
    if problems:
        fail("; ".join(problems))

    # Host, through the accessible actions of the radio button and "Listen".
    connect = find(main_window, "Connect", "push button")
    do_action(find(main_window, "Host", "radio button"))
    def caption_now():
        connect.clear_cache()  # the name as the program gives it now
        return connect.name == "Listen" and connect
    listen = wait_for("the Listen button", caption_now)
    do_action(listen)

    def connected():
        try:
            return socket.create_connection(("127.0.0.1", PORT), timeout=5)
        except OSError:
            return None
    peer = wait_for("the program listening", connected)
    peer.settimeout(WAIT)
    peer.sendall(b"[JOIN] bob")
    received = bytearray()

    def read_until(marker):
        while marker not in received:
            chunk = peer.recv(65536)
            if not chunk:
                fail("the program closed the connection; got %r" % bytes(received))
            received.extend(chunk)

    transcript = find(main_window, "Transcript", "text")
    context = GLib.MainContext.default()

    def events_until(what, done):
        deadline = time.monotonic() + WAIT
        while not done():
            if time.monotonic() > deadline:
                fail("timed out waiting for %s; text-inserted events: %r" % (what, inserted))
            GLib.timeout_add(100, lambda: False)
            context.iteration(True)
    # The join line is inserted too.
    events_until("the join in the transcript",
                 lambda: "bob" in transcript.queryText().getText(0, -1) and
                 any("bob" in str(text) for text in inserted))

    # A received message raises text-inserted on the transcript.
    peer.sendall(b"[MESSAGE] bob:hello from bob")
    events_until("text-inserted for the received line",
                 lambda: any("hello from bob" in str(text) for text in inserted))
    pyatspi.Registry.deregisterEventListener(on_insert, "object:text-changed:insert")
    print("text-inserted on the transcript: %r" % [str(t) for t in inserted], flush=True)

    # The composer is filled through its editable text, and "Send" pressed
    # through its accessible action: the message goes out.
    composer = find(main_window, "Message", "text")
    composer.queryEditableText().setTextContents("typed through AT-SPI")
    do_action(find(main_window, "Send", "push button"))
    read_until(b"[MESSAGE] Ann:typed through AT-SPI")
    print("sent through the press action: %r" % bytes(received), flush=True)
    peer.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
