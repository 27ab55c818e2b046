#!/usr/bin/env python3
"""A flood of unfinished request heads against a test server in a child process: N connections
each send about 1 MiB of header fields (every other one many short fields, the rest long ones)
and never end the head, while one client sends ordinary requests. Prints the server's resident
memory before, at its highest during the flood, and after the flood's connections closed, with
how the connections ended. Not a test: run it by hand, inside a network namespace of its own.

  unshare -n sh -c 'ip link set lo up && bench/http/heads.py build/reliability/reliability_head_server BUDGET N'
"""
import resource
import selectors
import socket
import subprocess
import sys
import threading
import time

HEAD_BYTES = 1000 * 1024  # below the 1 MiB limit of one head
FLOOD_TIME = 120
SETTLE_TIME = 10


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def unread_by_server(port):
    unread = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                unread += int(fields[4].split(":")[1], 16)
    return unread


def unfinished_head(value_size):
    lines = [b"GET / HTTP/1.1\r\nHost: flood\r\n"]
    size = len(lines[0])
    value = b"v" * value_size
    n = 0
    while True:
        line = b"X-Fill-%d: %s\r\n" % (n, value)
        if size + len(line) > HEAD_BYTES:
            return b"".join(lines)
        lines.append(line)
        size += len(line)
        n += 1


def ordinary(port, stop, counts):
    request = b"GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"
    for _ in range(10000):
        if stop.is_set():
            return
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(request)
                answer = b""
                while chunk := s.recv(4096):
                    answer += chunk
            counts["served" if answer.startswith(b"HTTP/1.1 200 ") else "failed"] += 1
        except OSError:
            counts["failed"] += 1
        time.sleep(0.02)


def main():
    binary, budget, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4 * count + 1024), hard))
    server = subprocess.Popen([binary, budget], stderr=subprocess.PIPE)
    try:
        port = int(server.stderr.readline().split()[1])
        time.sleep(0.5)
        start = rss_kb(server.pid)
        heads = [unfinished_head(1), unfinished_head(8000)]
        selector = selectors.DefaultSelector()
        conns = []
        for i in range(count):
            s = socket.create_connection(("127.0.0.1", port))
            s.setblocking(False)
            conn = {"sock": s, "unsent": memoryview(heads[i % 2]), "answer": b"", "ended": False}
            conns.append(conn)
            selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, conn)
        stop = threading.Event()
        counts = {"served": 0, "failed": 0}
        checker = threading.Thread(target=ordinary, args=(port, stop, counts))
        checker.start()
        highest = start
        deadline = time.monotonic() + FLOOD_TIME
        quiet_until = None
        while time.monotonic() < deadline:
            events = selector.select(0.1)
            for key, _ in events:
                conn = key.data
                s = conn["sock"]
                try:
                    while conn["unsent"]:
                        n = s.send(conn["unsent"][:65536])
                        conn["unsent"] = conn["unsent"][n:]
                except BlockingIOError:
                    pass
                except OSError:
                    pass
                try:
                    while chunk := s.recv(4096):
                        conn["answer"] += chunk
                    conn["ended"] = True
                except BlockingIOError:
                    pass
                except OSError:
                    conn["ended"] = True
                if conn["ended"]:
                    selector.unregister(s)
                elif not conn["unsent"]:
                    selector.modify(s, selectors.EVENT_READ, conn)
            highest = max(highest, rss_kb(server.pid))
            pending = any(not c["ended"] and c["unsent"] for c in conns)
            if pending or events or unread_by_server(port) > 0:
                quiet_until = time.monotonic() + 1
            elif time.monotonic() > quiet_until:
                break
        stop.set()
        checker.join()
        held = sum(1 for c in conns if not c["ended"])
        refused = sum(1 for c in conns if c["ended"] and c["answer"][:13] in (b"HTTP/1.1 503 ", b"HTTP/1.1 431 "))
        dropped = count - held - refused
        for c in conns:
            c["sock"].close()
        time.sleep(SETTLE_TIME)
        after = rss_kb(server.pid)
        mib = lambda kb: kb / 1024
        print(f"{count} connections x {HEAD_BYTES // 1024} KiB of unfinished head, head budget {int(budget) >> 20} MiB")
        print(f"resident: at start {mib(start):.1f} MiB, highest {mib(highest):.1f} MiB, "
              f"{SETTLE_TIME} s after the flood's connections closed {mib(after):.1f} MiB")
        print(f"connections: {held} held, {refused} refused with an answer, {dropped} ended without one; "
              f"ordinary requests: {counts['served']} served, {counts['failed']} failed")
    finally:
        server.kill()
        server.wait()


main()
