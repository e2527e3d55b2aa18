"""A Linux program that knows nothing of the tunnel: it connects to the
presented LON port's packet socket and reports what it saw on standard
output.

  echo PATH          one message of every size 1..255, each back whole
  two PATH           two connections: a message of one reaches both
  toolong PATH       a 256-byte message: the bridge ends the connection
  wait PATH          connects and waits for a message or the end
  empty PATH         an empty message, then one byte: both come back, in order
  burst PATH         an empty message and two more, closed at once
"""
import socket
import sys


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(10)
    s.connect(path)
    return s


def message(size):
    return bytes((size + i) & 0xFF for i in range(size))


def echo(path):
    s = connect(path)
    same = 0
    for size in range(1, 256):
        s.send(message(size))
        if s.recv(4096) == message(size):
            same += 1
    s.close()
    print("echoed %d of 255 whole" % same)


def two(path):
    a = connect(path)
    b = connect(path)
    a.send(b"to both")
    print("a got", a.recv(4096))
    print("b got", b.recv(4096))
    a.close()
    b.send(b"b alone")
    print("b got", b.recv(4096))
    b.close()


def toolong(path):
    s = connect(path)
    s.send(b"x" * 256)
    try:
        data = s.recv(4096)
        print("ended" if data == b"" else "got %r" % data)
    except OSError as e:
        print("ended with", e.errno)


def wait(path):
    s = connect(path)
    data = s.recv(4096)
    print("ended" if data == b"" else "got %r" % data)


def empty(path):
    s = connect(path)
    s.send(b"")
    s.send(b"x")
    first = s.recv(4096)
    second = s.recv(4096)
    s.close()
    print(first, second)


def burst(path):
    s = connect(path)
    for m in (b"", b"abc", b"def"):
        s.send(m)
    s.close()
    print("sent")


if __name__ == "__main__":
    {"echo": echo, "two": two, "toolong": toolong, "wait": wait, "empty": empty,
     "burst": burst}[sys.argv[1]](sys.argv[2])
