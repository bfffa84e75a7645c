#!/usr/bin/env python3
"""Free loopback ports for the start scripts, outside the ephemeral range.

    pick-ports.py [--avoid P,P,...] PORT...

Prints one port per argument, one a line: the argument itself while it is
free and outside the range, otherwise a free one picked at random (an
argument of 0 always picks). Ports listed after --avoid are never picked:
those of servers that are down now but will want theirs back.

The kernel hands the ports of outgoing connections out of
/proc/sys/net/ipv4/ip_local_port_range; a port picked inside it can be taken
by any connection between the pick and the server's own bind. Every port is
held bound until all are chosen, so no two answers are the same.
"""
import random
import socket
import sys

RANGE_FILE = "/proc/sys/net/ipv4/ip_local_port_range"
LOWEST = 10000  # below it sit the well-known services of a machine


def ephemeral_range():
    try:
        with open(RANGE_FILE) as f:
            low, high = (int(x) for x in f.read().split()[:2])
        return low, high
    except (OSError, ValueError):
        return 32768, 60999  # the kernel's default


def main(argv):
    avoid = set()
    if len(argv) >= 2 and argv[0] == "--avoid":
        avoid = {int(p) for p in argv[1].split(",") if p.strip().isdigit()}
        argv = argv[2:]
    if not argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    low, high = ephemeral_range()
    outside = lambda p: 1024 <= p <= 65535 and not (low <= p <= high)
    candidates = [p for p in range(LOWEST, 65536) if outside(p)]
    if len(candidates) < 100:
        candidates = [p for p in range(1024, 65536) if outside(p)]
    held = []

    def take(port):
        if port in avoid:
            return False
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            s.close()
            return False
        held.append(s)
        avoid.add(port)
        return True

    answers = []
    for arg in argv:
        wanted = int(arg) if arg.isdigit() else 0
        if wanted and outside(wanted) and take(wanted):
            answers.append(wanted)
            continue
        for _ in range(1000):
            port = random.choice(candidates)
            if take(port):
                answers.append(port)
                break
        else:
            print("no free loopback port outside %d-%d" % (low, high), file=sys.stderr)
            return 1
    for s in held:
        s.close()
    print("\n".join(str(p) for p in answers))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
