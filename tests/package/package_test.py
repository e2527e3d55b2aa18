"""The Debian package: built with cpack from the build tree; what it holds
and what its control file says; lintian finds no error in it; installed
with dpkg into a scratch root (its maintainer scripts run there, with
DPKG_ROOT set, as for an installation into another root) it makes the
system user, in group dialout, and its settings folder, enables no unit,
and the packaged unit's command presents a working port; removed, it
keeps the settings; purged, it takes them and what enabled its units.

Usage: package_test.py CPACK BUILD_DIR SOURCE_DIR STATION
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "systemd"))
import unitrun  # noqa: E402
from unitrun import check, failures, project_version, run_unit, serial_echo, unit_settings  # noqa: E402

CPACK, BUILD, SOURCE, STATION = sys.argv[1:5]
unitrun.STATION = STATION
VERSION = project_version(SOURCE)

PROGRAMS = ["broxnet", "dormestsample", "qatconfig", "quenmar-ports"]
LIBRARIES = ["libbrox.so", "libdormest.so", "libqatconfig.so", "libquenmarHttp.so", "libwinmodel.so"]
CONTENTS = sorted(
    ["/usr/lib/quenmar/" + name for name in PROGRAMS + LIBRARIES] +
    ["/usr/sbin/qatconfig -> ../lib/quenmar/qatconfig", "/usr/bin/quenmar-ports -> ../lib/quenmar/quenmar-ports"] +
    ["/lib/systemd/system/" + unit for unit in
     ("quenmar-serial.service", "quenmar-lon.service", "quenmar-serial@.service", "quenmar-lon@.service")] +
    ["/usr/lib/sysusers.d/quenmar.conf", "/usr/lib/tmpfiles.d/quenmar.conf"] +
    ["/usr/share/man/man8/%s.8.gz" % name for name in ("dormestsample", "broxnet", "qatconfig")] +
    ["/usr/share/man/man1/quenmar-ports.1.gz"] +
    ["/usr/share/doc/quenmar/" + name for name in ("README.md.gz", "changelog.gz", "copyright")])


def listed(package):
    """The package's files and links (not its folders), as absolute paths."""
    out = subprocess.run(["dpkg-deb", "-c", package], capture_output=True, text=True, check=True).stdout
    entries = []
    for line in out.splitlines():
        fields = line.split(None, 5)
        if fields[0].startswith("d"):
            continue
        entries.append(fields[5].lstrip("."))
    return sorted(entries)


def control(package):
    out = subprocess.run(["dpkg-deb", "-f", package], capture_output=True, text=True, check=True).stdout
    return dict(re.findall(r"^(\S+): (.*)$", out, re.M))


def dpkg(root, *arguments):
    return subprocess.run(["dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends",
                           "--log=/dev/null"] + list(arguments), capture_output=True, text=True)


def scratch_root(root):
    """An empty dpkg database and this machine's users and groups (so that
    group dialout is there, as on a Debian system)."""
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "etc"):
        os.makedirs(os.path.join(root, folder))
    for name in ("status", "available"):
        open(os.path.join(root, "var/lib/dpkg", name), "w").close()
    for name in ("passwd", "group", "shadow", "gshadow"):
        with open("/etc/" + name) as source, open(os.path.join(root, "etc", name), "w") as copy:
            copy.write(source.read())
        os.chmod(os.path.join(root, "etc", name), os.stat("/etc/" + name).st_mode & 0o777)


def user_entry(root, name):
    for line in open(os.path.join(root, "etc/passwd")):
        fields = line.rstrip("\n").split(":")
        if fields[0] == name:
            return fields
    return None


def group_members(root, name):
    for line in open(os.path.join(root, "etc/group")):
        fields = line.rstrip("\n").split(":")
        if fields[0] == name:
            return fields[3].split(",") if fields[3] else []
    return []


def enabled_units(root):
    found = []
    folder = os.path.join(root, "etc/systemd/system")
    for path, _, names in os.walk(folder):
        found += [os.path.join(path, n) for n in names if n.startswith("quenmar")]
    return found


def main():
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)  # the unit's user reaches its programs
        made = subprocess.run([CPACK, "-G", "DEB", "-B", os.path.join(scratch, "out")], cwd=BUILD,
                              capture_output=True, text=True)
        package = os.path.join(scratch, "out", "quenmar_%s_%s.deb" % (
            VERSION, subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()))
        check(made.returncode == 0 and os.path.exists(package), "cpack makes " + package + " " + made.stderr.strip())
        if not os.path.exists(package):
            return

        contents = listed(package)
        check(contents == CONTENTS, "the package holds the programs, libraries, units, user and folder files, "
              "manual pages and documents, nothing else: missing %s, not expected %s" % (
                  sorted(set(CONTENTS) - set(contents)), sorted(set(contents) - set(CONTENTS))))
        fields = control(package)
        check(fields.get("Package") == "quenmar" and fields.get("Version") == VERSION,
              "the package is quenmar " + VERSION + " (" + str(fields.get("Version")) + ")")
        depends = [d.strip().split()[0] for d in fields.get("Depends", "").split(",")]
        check("systemd" in depends and "libc6" in depends and "libstdc++6" in depends,
              "it depends on systemd and on the libraries its programs link (" + fields.get("Depends", "") + ")")

        linted = subprocess.run(["lintian", "--fail-on", "error", package], capture_output=True, text=True)
        errors = [line for line in linted.stdout.splitlines() if line.startswith("E:")]
        check(linted.returncode == 0 and not errors, "lintian reports no error " + " ".join(errors) + linted.stderr)
        print(linted.stdout, end="")

        if os.geteuid() != 0:
            print("not root: the installation into a scratch root is left out")
            return
        root = os.path.join(scratch, "root")
        scratch_root(root)
        installed = dpkg(root, "-i", package)
        check(installed.returncode == 0, "dpkg installs it into a scratch root " + installed.stderr.strip())
        user = user_entry(root, "quenmar")
        check(user is not None and user[5] == "/var/lib/quenmar" and user[6] == "/usr/sbin/nologin",
              "the system user quenmar exists, at home in /var/lib/quenmar, with no shell (%s)" % user)
        check("quenmar" in group_members(root, "dialout"), "quenmar is in group dialout")
        settings = os.path.join(root, "var/lib/quenmar")
        info = os.stat(settings) if os.path.isdir(settings) else None
        check(info is not None and info.st_mode & 0o777 == 0o700 and user is not None and
              info.st_uid == int(user[2]) and info.st_gid == int(user[3]),
              "/var/lib/quenmar is the user's alone (mode 0700)")
        check(enabled_units(root) == [], "no unit is enabled " + str(enabled_units(root)))
        for command in ("usr/sbin/qatconfig", "usr/bin/quenmar-ports"):
            ran = subprocess.run([os.path.join(root, command), "--version"], capture_output=True, text=True)
            check(ran.returncode == 0 and VERSION in ran.stdout, "/" + command + " --version runs " + ran.stderr)

        # The packaged unit's command: the serial port, set up with the
        # packaged qatconfig, carries a line to the station and back.
        unit = os.path.join(root, "lib/systemd/system/quenmar-serial.service")
        check(unit_settings(unit)["ExecStart"] == "/usr/lib/quenmar/dormestsample",
              "the unit runs /usr/lib/quenmar/dormestsample")
        run_unit(unit, root, os.path.join(root, "usr/sbin/qatconfig"), scratch, "serial", "COM5", serial_echo)

        open(os.path.join(settings, "registry.reg"), "w").close()
        removed = dpkg(root, "-r", "quenmar")
        check(removed.returncode == 0 and not os.path.exists(os.path.join(root, "usr/lib/quenmar/dormestsample")),
              "dpkg removes it " + removed.stderr.strip())
        check(os.path.exists(os.path.join(settings, "registry.reg")), "a removal keeps the settings")
        wants = os.path.join(root, "etc/systemd/system/multi-user.target.wants")
        os.makedirs(wants)
        os.symlink("/lib/systemd/system/quenmar-serial@.service", os.path.join(wants, "quenmar-serial@north.service"))
        os.symlink("/lib/systemd/system/other.service", os.path.join(wants, "other.service"))
        purged = dpkg(root, "-P", "quenmar")
        check(purged.returncode == 0 and not os.path.exists(settings), "a purge takes the settings " +
              purged.stderr.strip())
        check(enabled_units(root) == [] and os.path.lexists(os.path.join(wants, "other.service")),
              "a purge takes what enabled its units, and only that")
        check(user_entry(root, "quenmar") is not None, "the system user stays")
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
