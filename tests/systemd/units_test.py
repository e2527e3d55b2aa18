"""The services as systemd runs them: the edition installed with
`cmake --install` into a scratch prefix, each unit file rated by
`systemd-analyze security` (2.5 at most) and checked by `systemd-analyze
verify`, its ExecStart and Environment run with NOTIFY_SOCKET set
(Type=notify) as the unit's user, in its groups, with its umask, without
new privileges or capabilities (setpriv does what systemd would), a Linux
program talking through the presented port to the station simulator's
echo, and SIGTERM stopping the service with STOPPING=1 and exit code 0.

Usage: units_test.py CMAKE BUILD_DIR SOURCE_DIR STATION
"""
import grp
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import serial

CMAKE, BUILD, SOURCE, STATION = sys.argv[1:5]
failures = []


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


def run_unit(prefix, scratch, unit, flavour, port, talk):
    unit_path = os.path.join(prefix, "lib/systemd/system", unit)
    settings = unit_settings(unit_path)
    check(settings.get("Type") == "notify", unit + ": Type=notify")
    level = rated(unit_path)
    check(level is not None and level <= 2.5, unit + ": systemd-analyze security rates it %s (2.5 at most)" % level)
    verified = subprocess.run(["systemd-analyze", "verify", unit_path], capture_output=True, text=True)
    check(verified.returncode == 0, unit + ": systemd-analyze verify passes " + verified.stderr.strip())
    check(settings["ExecStart"].startswith(prefix + "/"), unit + ": ExecStart names the install prefix")
    command = settings["ExecStart"].split()
    user = make_user(unit_values(unit_path, "SupplementaryGroups")[0].split())
    wrapper, runtime, state, umask = as_the_unit(unit_path, user, scratch, flavour)
    registry = os.path.join(state, "registry.reg")
    station, address = start_station(flavour == "lon")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for assignment in settings["Environment"]:
        name, value = assignment.split("=", 1)
        env[name] = value
    env["QUENMAR_REGISTRY"] = registry  # the test's store, not the machine's
    qatconfig = os.path.join(prefix, "lib/quenmar/qatconfig")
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


def run_instances(prefix, scratch, count):
    """The template unit quenmar-serial@NAME: `count` instances side by side,
    each with its own store and port directory (as the unit names them,
    with the machine's /var/lib/quenmar and /run moved into the scratch
    folder), each connecting to a station of its own; a program on every
    port at once, each line echoed through its own tunnel. Prints the memory
    and threads of an instance, idle and carrying a connection."""
    unit = "quenmar-serial@.service"
    unit_path = os.path.join(prefix, "lib/systemd/system", unit)
    check(os.path.exists(unit_path), unit + " is installed")
    instance_dir = os.path.join(scratch, "instance-unit")
    os.makedirs(instance_dir)
    instance_unit = os.path.join(instance_dir, "quenmar-serial@port1.service")
    shutil.copy(unit_path, instance_unit)
    verified = subprocess.run(["systemd-analyze", "verify", instance_unit], capture_output=True, text=True)
    check(verified.returncode == 0, unit + ": systemd-analyze verify passes for an instance " + verified.stderr.strip())
    level = rated(instance_unit)
    check(level is not None and level <= 2.5, unit + ": systemd-analyze security rates an instance %s" % level)
    settings = unit_settings(unit_path)
    command = settings["ExecStart"].split()
    environment = [a for a in settings["Environment"] if a.startswith("QUENMAR_REGISTRY=")]
    check(environment == ["QUENMAR_REGISTRY=/var/lib/quenmar/%i.reg"], unit + ": a store per instance " + str(environment))
    check(unit_values(unit_path, "RuntimeDirectory") == ["quenmar-%i"], unit + ": a port directory per instance")
    qatconfig = os.path.join(prefix, "lib/quenmar/qatconfig")
    # qatconfig's --instance names the instance's store.
    named = subprocess.run([qatconfig, "--instance", "qm-no-such-instance", "show"], capture_output=True, text=True)
    check("/var/lib/quenmar/qm-no-such-instance.reg" in named.stderr or named.returncode == 0,
          "qatconfig --instance NAME names /var/lib/quenmar/NAME.reg (" + named.stderr.strip() + ")")

    user = make_user(unit_values(unit_path, "SupplementaryGroups")[0].split())
    wrapper, _, state, umask = as_the_unit(unit_path, user, scratch, "instances")
    instances = []
    try:
        for i in range(count):
            name = "port%d" % (i + 1)
            runtime = os.path.join(scratch, "quenmar-" + name)
            os.makedirs(runtime)
            os.chown(runtime, user.pw_uid, user.pw_gid)
            os.chmod(runtime, int(unit_values(unit_path, "RuntimeDirectoryMode")[0], 8))
            store = os.path.join(state, name + ".reg")
            station, address = start_station(False)
            port = "COM%d" % (i + 1)
            subprocess.run([qatconfig, "--store", store, "set", "serial", "ComPortName=" + port,
                            "HostAddress=" + address, "SilentMode=1"], check=True, stdout=subprocess.DEVNULL)
            notify_path = os.path.join(scratch, name + ".notify")
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind(notify_path)
            os.chmod(notify_path, 0o666)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QUENMAR_REGISTRY": store,
                   "NOTIFY_SOCKET": notify_path, "RUNTIME_DIRECTORY": runtime, "STATE_DIRECTORY": state}
            service = subprocess.Popen(wrapper + command, env=env, stderr=subprocess.PIPE, text=True,
                                       preexec_fn=lambda: os.umask(umask))
            instances.append({"name": name, "station": station, "sock": sock, "service": service,
                              "path": os.path.join(runtime, port)})
        for instance in instances:
            seen = notifications(instance["sock"], "READY=1")
            check("READY=1" in seen, instance["name"] + ": READY=1")
        idle = [process_figures(instance["service"].pid) for instance in instances]
        # A program on every port at once, each holding it open while the
        # figures are taken.
        ports = [serial.Serial(instance["path"], 38400, timeout=10) for instance in instances]
        for i, port in enumerate(ports):
            port.write(b"instance %d\n" % i)
        echoed = [port.read(len(b"instance %d\n" % i)) == b"instance %d\n" % i for i, port in enumerate(ports)]
        busy = [process_figures(instance["service"].pid) for instance in instances]
        for port in ports:
            port.close()
        check(all(echoed), "%d instances each echo through their own tunnel (%s)" % (count, echoed))
        print("per instance, idle: %d-%d KiB resident, %d-%d threads; with a connection: %d-%d KiB, %d-%d threads" % (
            min(f["VmRSS"] for f in idle), max(f["VmRSS"] for f in idle),
            min(f["Threads"] for f in idle), max(f["Threads"] for f in idle),
            min(f["VmRSS"] for f in busy), max(f["VmRSS"] for f in busy),
            min(f["Threads"] for f in busy), max(f["Threads"] for f in busy)), flush=True)
        for instance in instances:
            instance["service"].send_signal(signal.SIGTERM)
        for instance in instances:
            check(instance["service"].wait(timeout=15) == 0, instance["name"] + ": exit code 0 after the stop")
    finally:
        for instance in instances:
            if instance["service"].poll() is None:
                instance["service"].kill()
                instance["service"].wait()
            instance["station"].terminate()
            instance["station"].wait()
            instance["sock"].close()
        subprocess.run(["userdel", TEST_USER], capture_output=True)


def main():
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)  # the units' user reaches its programs and directories
        prefix = os.path.join(scratch, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        # The installed units are the repository's, naming the prefix.
        for unit in ("quenmar-serial.service", "quenmar-lon.service"):
            check(os.path.exists(os.path.join(prefix, "lib/systemd/system", unit.replace(".", "@."))),
                  unit.replace(".", "@.") + " is installed")
            installed = open(os.path.join(prefix, "lib/systemd/system", unit)).read()
            template = open(os.path.join(SOURCE, "systemd", unit + ".in")).read()
            check(installed == template.replace("@QUENMAR_LIBEXEC@", prefix + "/lib/quenmar"),
                  unit + " installed as in the repository, with the prefix")
        check(os.path.exists(os.path.join(prefix, "lib/sysusers.d/quenmar.conf")), "the sysusers file is installed")
        # A manual page for each installed program, which man renders without a warning.
        for page in ("man8/dormestsample.8", "man8/broxnet.8", "man8/qatconfig.8", "man1/quenmar-ports.1"):
            path = os.path.join(prefix, "share/man", page)
            rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", path], capture_output=True, text=True) \
                if os.path.exists(path) else None
            check(rendered is not None and rendered.returncode == 0 and rendered.stderr == "",
                  "the manual page " + page + " is installed and renders cleanly " +
                  (rendered.stderr.strip() if rendered else ""))
        if os.geteuid() != 0:
            print("not root: the units' runs as their user are left out")
            sys.exit(0)
        run_unit(prefix, scratch, "quenmar-serial.service", "serial", "COM5", serial_echo)
        run_unit(prefix, scratch, "quenmar-lon.service", "lon", "LON1", lon_echo)
        run_instances(prefix, scratch, 8)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


main()
