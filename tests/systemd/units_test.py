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
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

import serial

from unitrun import (as_the_unit, check, failures, lon_echo, make_user, notifications, process_figures, rated,
                     run_unit, serial_echo, start_station, unit_settings, unit_values, project_version, TEST_USER)
import unitrun

CMAKE, BUILD, SOURCE, STATION = sys.argv[1:5]
unitrun.STATION = STATION
VERSION = project_version(SOURCE)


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
            path = os.path.join(prefix, "share/man", page + ".gz")
            rendered = subprocess.run("zcat '%s' | groff -man -Tutf8 -ww -z" % path, shell=True, capture_output=True,
                                      text=True) if os.path.exists(path) else None
            check(rendered is not None and rendered.returncode == 0 and rendered.stderr == "",
                  "the manual page " + page + " is installed and renders cleanly " +
                  (rendered.stderr.strip() if rendered else ""))
        # The commands users type, on the PATH: links that find their libraries
        # beside the programs they name.
        for command in ("sbin/qatconfig", "bin/quenmar-ports"):
            ran = subprocess.run([os.path.join(prefix, command), "--version"], capture_output=True, text=True)
            check(ran.returncode == 0 and VERSION in ran.stdout, command + " --version runs (" + ran.stderr.strip() + ")")
        if os.geteuid() != 0:
            print("not root: the units' runs as their user are left out")
            sys.exit(0)
        units = os.path.join(prefix, "lib/systemd/system")
        qatconfig = os.path.join(prefix, "sbin/qatconfig")
        for unit in ("quenmar-serial.service", "quenmar-lon.service"):
            check(unit_settings(os.path.join(units, unit))["ExecStart"].startswith(prefix + "/"),
                  unit + ": ExecStart names the install prefix")
        run_unit(os.path.join(units, "quenmar-serial.service"), "", qatconfig, scratch, "serial", "COM5", serial_echo)
        run_unit(os.path.join(units, "quenmar-lon.service"), "", qatconfig, scratch, "lon", "LON1", lon_echo)
        run_instances(prefix, scratch, 8)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
