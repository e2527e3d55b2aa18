"""The services as systemd runs them: the edition installed with
`cmake --install` into a scratch prefix, each unit file's ExecStart and
Environment run with NOTIFY_SOCKET set (Type=notify), a Linux program
talking through the presented port to the station simulator's echo, and
SIGTERM stopping the service with STOPPING=1 and exit code 0.

Usage: units_test.py CMAKE BUILD_DIR SOURCE_DIR STATION
"""
import os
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


def run_unit(prefix, scratch, unit, flavour, port, talk):
    settings = unit_settings(os.path.join(prefix, "lib/systemd/system", unit))
    check(settings.get("Type") == "notify", unit + ": Type=notify")
    command = settings["ExecStart"].replace("/usr/local", prefix).split()
    registry = os.path.join(scratch, unit + ".reg")
    station, address = start_station(flavour == "lon")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for assignment in settings["Environment"]:
        name, value = assignment.split("=", 1)
        env[name] = value
    env["QUENMAR_REGISTRY"] = registry  # the test's store, not the machine's
    qatconfig = os.path.join(prefix, "lib/quenmar/qatconfig")
    name = "ComPortName" if flavour == "serial" else "LonPortName"
    subprocess.run([qatconfig, "set", flavour, name + "=" + port, "HostAddress=" + address, "SilentMode=1"],
                   env=env, check=True)

    notify_path = os.path.join(scratch, unit + ".notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(notify_path)
    env["NOTIFY_SOCKET"] = notify_path
    ports = os.path.join(scratch, "run-" + flavour)
    service = subprocess.Popen(command + ["--port-dir", ports], env=env, stderr=subprocess.PIPE, text=True)
    try:
        seen = notifications(sock, "READY=1")
        check("READY=1" in seen, unit + ": READY=1 (" + seen + ")")
        path = os.path.join(ports, port)
        check(os.path.exists(path), unit + ": " + path + " is there once ready")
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


def main():
    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.join(scratch, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        # The installed units are the repository's.
        for unit in ("quenmar-serial.service", "quenmar-lon.service"):
            installed = open(os.path.join(prefix, "lib/systemd/system", unit)).read()
            check(installed == open(os.path.join(SOURCE, "systemd", unit)).read(), unit + " installed as in the repository")
        run_unit(prefix, scratch, "quenmar-serial.service", "serial", "COM5", serial_echo)
        run_unit(prefix, scratch, "quenmar-lon.service", "lon", "LON1", lon_echo)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


main()
