#!/usr/bin/env python3
"""Checks the Windows images as a user installs them.

Usage: check-images.py OBJDUMP WINDRES VERSION BIN_DIR

Every deliverable: no debug sections left in it, a valid PE checksum, and
version information read back from the image (the project's VERSION as its
file and product version, its own description, internal and original file
name, the product name and the copyright). The drivers: no DLL flag,
nothing exported, imports from ntoskrnl.exe and HAL.dll only. The two
programs: an icon.
"""
import importlib.util
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("pe_finish", os.path.join(HERE, "..", "..", "cmake", "pe-finish.py"))
pe_finish = importlib.util.module_from_spec(spec)
spec.loader.exec_module(pe_finish)

DELIVERABLES = ["quenmarHttp.dll", "broxnet.exe", "dormestsample.exe", "dormest.sys", "brox.sys", "QATCONFIG.CPL"]
DRIVERS = ["dormest.sys", "brox.sys"]
PROGRAMS = ["broxnet.exe", "dormestsample.exe"]
INTERNAL_NAMES = {"quenmarHttp.dll": "quenmarHttp", "broxnet.exe": "broxnet", "dormestsample.exe": "dormestsample",
                  "dormest.sys": "dormest", "brox.sys": "brox", "QATCONFIG.CPL": "QATCONFIG"}
IMAGE_FILE_DLL = 0x2000

failures = []


def fail(image, what):
    failures.append(f"{image}: {what}")


def check_resources(windres, version, path, name):
    text = subprocess.run([windres, "-i", path, "-O", "rc"], capture_output=True, text=True).stdout
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', text))
    numbers = ", ".join(version.split(".") + ["0"])
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        if not re.search(rf"^\s*{field} {re.escape(numbers)}\s*$", text, re.M):
            fail(name, f"no {field} {numbers}")
    expected = {"FileVersion": version, "ProductVersion": version, "InternalName": INTERNAL_NAMES[name],
                "OriginalFilename": name, "ProductName": "Quenmar Application Tunneling"}
    for key, value in expected.items():
        if values.get(key) != value:
            fail(name, f"{key} is {values.get(key)!r}, not {value!r}")
    for key in ("FileDescription", "LegalCopyright"):
        if not values.get(key):
            fail(name, f"no {key}")
    if name in PROGRAMS and "RT_GROUP_ICON" not in text:
        fail(name, "no icon")


def check(objdump, directory, name):
    path = os.path.join(directory, name)
    with open(path, "rb") as f:
        image = f.read()
    stored = struct.unpack_from("<I", image, pe_finish.checksum_offset(image))[0]
    if stored != pe_finish.pe_checksum(image):
        fail(name, f"checksum 0x{stored:08x}, the image sums to 0x{pe_finish.pe_checksum(image):08x}")
    headers = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    sections = re.findall(r"^\s+\d+\s+(\S+)", headers, re.M)
    debug = [s for s in sections if s.startswith(".debug") or s.startswith(".zdebug")]
    if debug:
        fail(name, "debug sections left: " + " ".join(debug))
    if name not in DRIVERS:
        return
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    characteristics = struct.unpack_from("<H", image, pe + 4 + 18)[0]
    if characteristics & IMAGE_FILE_DLL:
        fail(name, "has the DLL flag")
    private = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    exports = re.search(r"^Entry 0 ([0-9a-f]+) ([0-9a-f]+) Export Directory", private, re.M)
    if exports is None or int(exports.group(2), 16) != 0:
        fail(name, "exports names")
    imports = sorted(set(re.findall(r"DLL Name: (\S+)", private)))
    if imports != ["HAL.dll", "ntoskrnl.exe"]:
        fail(name, "imports from " + ", ".join(imports))


def main():
    objdump, windres, version, directory = sys.argv[1:5]
    for name in DELIVERABLES:
        check(objdump, directory, name)
        check_resources(windres, version, os.path.join(directory, name), name)
    for f in failures:
        print(f)
    print(f"{len(DELIVERABLES)} images checked, {len(failures)} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
