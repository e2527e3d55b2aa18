"""A Linux program that knows nothing of the tunnel: it opens the presented
COM port with Python's serial module (or plain os calls) and reports what
it saw on standard output, one line per step.

  echo PATH COUNT          COUNT bytes of every value out, the same back
  settings PATH            opens at 9600, changes the line while open, echoes
  hangup PATH              opens with os.open and waits for the hang-up
  hold PATH                opens, says so, and holds until its input ends
  leave PATH               writes, and closes once the echo is waiting unread
  fresh PATH               writes one byte and reads what comes back
                           (both with plain os calls: no flush on open, as
                           cat or a C program)
  write-close PATH TEXT    writes TEXT with plain os calls and closes at once
"""
import array
import fcntl
import os
import select
import sys
import termios
import time
import tty

import serial


def pattern(count):
    return bytes((i * 7 + i // 256) & 0xFF for i in range(count))


def echo(path, count):
    with serial.Serial(path, 115200, timeout=10) as port:
        data = pattern(count)
        port.write(data)
        back = port.read(count)
        print("echoed %d of %d, %s" % (len(back), count, "same" if back == data else "different"))


def settings(path):
    with serial.Serial(path, 9600, timeout=10) as port:
        port.write(b"a")
        print("first", port.read(1))
        port.baudrate = 57600
        port.stopbits = serial.STOPBITS_TWO
        port.rtscts = True
        port.write(b"b")
        print("second", port.read(1))


def hangup(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    deadline = time.time() + 10
    while time.time() < deadline:
        for _, events in poller.poll(1000):
            if events & select.POLLHUP:
                print("hung up")
                try:
                    data = os.read(fd, 1)
                    print("read", data)
                except OSError as e:
                    print("read failed", e.errno)
                os.close(fd)
                return
    print("no hang-up")


def hold(path):
    with serial.Serial(path, 115200, timeout=1):
        print("open", flush=True)
        sys.stdin.read()


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)  # TCSAFLUSH would flush what is waiting
    return fd


def read_within(fd, seconds):
    ready, _, _ = select.select([fd], [], [], seconds)
    return os.read(fd, 4096) if ready else b""


def leave(path):
    fd = open_raw(path)
    os.write(fd, b"old" * 100)
    waiting = array.array("i", [0])
    deadline = time.time() + 10
    while waiting[0] < 300 and time.time() < deadline:
        time.sleep(0.01)
        fcntl.ioctl(fd, termios.FIONREAD, waiting)
    os.close(fd)
    print("left", waiting[0])


def fresh(path):
    fd = open_raw(path)
    os.write(fd, b"N")
    first = read_within(fd, 10)
    # Anything after the echo would be the last connection's.
    rest = read_within(fd, 0.3)
    os.close(fd)
    print("read", first + rest)


def write_close(path, text):
    fd = open_raw(path)
    os.write(fd, text.encode())
    os.close(fd)


if __name__ == "__main__":
    command, path = sys.argv[1], sys.argv[2]
    if command == "echo":
        echo(path, int(sys.argv[3]))
    elif command == "settings":
        settings(path)
    elif command == "hangup":
        hangup(path)
    elif command == "hold":
        hold(path)
    elif command == "leave":
        leave(path)
    elif command == "fresh":
        fresh(path)
    elif command == "write-close":
        write_close(path, sys.argv[3])
