#!/usr/bin/env python3
"""Opens N keep-alive connections, sends one request on each, reads the answer, and holds them
idle; then prints the resident memory (kB) of the given processes together."""
import socket
import sys
import time


def rss_kb(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    pids = [int(p) for p in sys.argv[3:]]
    request = b"GET /api/users HTTP/1.1\r\nHost: bench\r\n\r\n"
    conns = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        conns.append(s)
    for s in conns:
        data = b""
        while b"{}" not in data:
            chunk = s.recv(4096)
            if not chunk:
                sys.exit("connection closed early")
            data += chunk
    time.sleep(2)
    print(rss_kb(pids))


main()
