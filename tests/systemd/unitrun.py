"""Running a tunnel service as systemd would, from an installed tree: the
unit's ExecStart and Environment with NOTIFY_SOCKET set (Type=notify), as
the unit's user, in its groups, with its umask, without new privileges or
capabilities (setpriv does what systemd would). Shared by the units test
(a `cmake --install` tree) and the package test (the package installed
into a scratch root)."""
import grp
import os
import pwd
import re
import signal
import socket
import subprocess
import time

import serial

failures = []
STATION = None  # the station simulator's program; set by the test


def project_version(source):
    """The project's one version, as CMake's project() gives it."""
    text = open(os.path.join(source, "CMakeLists.txt")).read()
    return re.search(r"project\(\S+ VERSION ([0-9.]+)", text).group(1)


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def unit_settings(path):
    """ExecStart, Type and Environment of a unit file's [Service] section."""
    settings = {"Environment": []}
    section = None
    for line in open(path):
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and "=" in line and not line.startswith("#"):
            name, value = line.split("=", 1)
            if name == "Environment":
                settings["Environment"].append(value)
            else:
                settings[name] = value
    return settings


def start_station(lon):
    args = [STATION] + (["--lon"] if lon else [])
    station = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    line = station.stdout.readline()
    assert line.startswith("listening "), line
    return station, line.split()[1]


def notifications(sock, until, seconds=15):
    seen = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        sock.settimeout(max(0.1, deadline - time.time()))
        try:
            message = sock.recv(4096).decode()
        except socket.timeout:
            break
        seen.append(message)
        if until in message:
            break
    return "|".join(seen)


def unit_values(path, name):
    values = []
    for line in open(path):
        line = line.strip()
        if line.startswith(name + "="):
            values.append(line.split("=", 1)[1])
    return values


def rated(path):
    out = subprocess.run(["systemd-analyze", "security", "--offline=yes", path], capture_output=True, text=True)
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+)", out.stdout + out.stderr)
    return float(found.group(1)) if found else None


# The unit's user for this run: a system user of the test's own, removed at
# the end (the installation's sysusers file names "quenmar").
TEST_USER = "qm-unit-%d" % os.getpid()


def make_user(supplementary):
    subprocess.run(["userdel", TEST_USER], capture_output=True)
    subprocess.run(["useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                    "--groups", ",".join(supplementary), TEST_USER], check=True)
    return pwd.getpwnam(TEST_USER)


def as_the_unit(unit_path, user, scratch, name):
    """What systemd would wrap around ExecStart: the unit's user and groups,
    its umask, no new privileges, no capabilities, and its runtime and state
    directories (made for that user, with the unit's modes)."""
    runtime = os.path.join(scratch, name + "-run")
    state = os.path.join(scratch, name + "-state")
    for directory, mode_name in ((runtime, "RuntimeDirectoryMode"), (state, "StateDirectoryMode")):
        os.makedirs(directory, exist_ok=True)
        os.chown(directory, user.pw_uid, user.pw_gid)
        os.chmod(directory, int(unit_values(unit_path, mode_name)[0], 8))
    groups = unit_values(unit_path, "SupplementaryGroups")
    wrapper = ["setpriv", "--reuid", str(user.pw_uid), "--regid", str(user.pw_gid),
               "--groups", ",".join(str(grp.getgrnam(g).gr_gid) for g in " ".join(groups).split()),
               "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all"]
    return wrapper, runtime, state, int(unit_values(unit_path, "UMask")[0], 8)


def run_unit(unit_path, root, qatconfig, scratch, flavour, port, talk):
    """Runs the unit (its ExecStart's program looked for under root) as
    systemd would, with a store set up by qatconfig, talks through its port
    to the station and stops it."""
    unit = os.path.basename(unit_path)
    settings = unit_settings(unit_path)
    check(settings.get("Type") == "notify", unit + ": Type=notify")
    level = rated(unit_path)
    check(level is not None and level <= 2.5, unit + ": systemd-analyze security rates it %s (2.5 at most)" % level)
    command = settings["ExecStart"].split()
    command[0] = root + command[0]
    # verify looks for the program: a unit installed under another root is
    # verified as it reads there, through a copy naming the program's path here.
    checked = unit_path
    if root:
        checked = os.path.join(scratch, unit)
        with open(unit_path) as source, open(checked, "w") as copy:
            copy.write(source.read().replace("ExecStart=" + settings["ExecStart"], "ExecStart=" + " ".join(command)))
    verified = subprocess.run(["systemd-analyze", "verify", checked], capture_output=True, text=True)
    check(verified.returncode == 0, unit + ": systemd-analyze verify passes " + verified.stderr.strip())
    user = make_user(unit_values(unit_path, "SupplementaryGroups")[0].split())
    wrapper, runtime, state, umask = as_the_unit(unit_path, user, scratch, flavour)
    registry = os.path.join(state, "registry.reg")
    station, address = start_station(flavour == "lon")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for assignment in settings["Environment"]:
        name, value = assignment.split("=", 1)
        env[name] = value
    env["QUENMAR_REGISTRY"] = registry  # the test's store, not the machine's
    name = "ComPortName" if flavour == "serial" else "LonPortName"
    # The administrator sets the tunnel up as root; the password comes on
    # standard input, never in a command line.
    subprocess.run([qatconfig, "set", flavour, name + "=" + port, "HostAddress=" + address, "SilentMode=1",
                    "Password=-"], env=env, input="secret\n", text=True, check=True)
    info = os.stat(registry)
    check(info.st_mode & 0o777 == 0o600 and info.st_uid == user.pw_uid,
          unit + ": the store is the service user's alone (mode %o)" % (info.st_mode & 0o777))

    notify_path = os.path.join(scratch, unit + ".notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(notify_path)
    os.chmod(notify_path, 0o666)
    env["NOTIFY_SOCKET"] = notify_path
    env["RUNTIME_DIRECTORY"] = runtime
    env["STATE_DIRECTORY"] = state
    service = subprocess.Popen(wrapper + command, env=env, stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: os.umask(umask))
    try:
        seen = notifications(sock, "READY=1")
        check("READY=1" in seen, unit + ": READY=1 (" + seen + ")")
        path = os.path.join(runtime, port)
        check(os.path.exists(path), unit + ": " + path + " is there once ready")
        presented = os.stat(path)
        check(presented.st_gid == grp.getgrnam("dialout").gr_gid and presented.st_mode & 0o777 == 0o660,
              unit + ": the port belongs to group dialout, mode 0660 (%o)" % (presented.st_mode & 0o777))
        check(talk(path), unit + ": a program talks through " + path + " to the station")
        service.send_signal(signal.SIGTERM)
        seen = notifications(sock, "stopped")
        check("STOPPING=1" in seen, unit + ": STOPPING=1 on SIGTERM (" + seen + ")")
        check(service.wait(timeout=15) == 0, unit + ": exit code 0 after the stop")
        check(not os.path.exists(path), unit + ": the path goes with the service")
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
        print(service.stderr.read(), end="")
        station.terminate()
        station.wait()
        sock.close()
        subprocess.run(["userdel", TEST_USER], capture_output=True)


def serial_echo(path):
    with serial.Serial(path, 38400, timeout=10) as port:
        port.write(b"through the unit\n")
        return port.read(17) == b"through the unit\n"


def lon_echo(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(10)
    s.connect(path)
    s.send(b"\x01\x02lon message")
    back = s.recv(4096)
    s.close()
    return back == b"\x01\x02lon message"


def process_figures(pid):
    """Resident memory (KiB) and threads of a running process."""
    figures = {}
    for line in open("/proc/%d/status" % pid):
        name, _, value = line.partition(":")
        if name in ("VmRSS", "Threads"):
            figures[name] = int(value.split()[0])
    return figures
