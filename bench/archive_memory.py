#!/usr/bin/env python3
# The memory that folder archives in progress add to the real server, on 127.0.0.1: starts the
# headless serving driver on a fixture folder with a raised open-file limit, samples its resident
# memory every 50 ms, and prints the peak it added while clients hold archives open and what it
# still holds 10 s after they have gone.
#
#   bench/archive_memory.py <porvane_bench_server> <work folder> stalled|near-end [clients]
#
# stalled: clients (1,000 by default) each ask for the archive of a folder holding a 1 GiB sparse
# file and never read; they are held 15 s. near-end: clients (25 by default) each read the archive
# of a folder of 200,000 empty files to 90 % of its length and stop; they are held 5 s more. The
# fixture is made once below the work folder. Every loop is bounded in count and time.
import os
import resource
import socket
import subprocess
import sys
import threading
import time

port = 18732
open_files = 20000


def make_fixture(served):
    big = os.path.join(served, 'big')
    if not os.path.isdir(big):
        os.makedirs(big)
        with open(os.path.join(big, 'huge.bin'), 'wb') as f:
            f.truncate(1 << 30)
    huge = os.path.join(served, 'huge')
    if not os.path.isdir(huge):
        for d in range(200):
            folder = os.path.join(huge, 'd%03d' % d)
            os.makedirs(folder)
            for n in range(1000):
                open(os.path.join(folder, 'file %04d.txt' % n), 'w').close()


def rss_mib(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    return 0.0


def ask(target):
    s = socket.create_connection(('127.0.0.1', port), timeout=120)
    s.sendall(f'GET {target} HTTP/1.0\r\n\r\n'.encode())
    return s


def main():
    server_binary, work, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else (1000 if mode == 'stalled' else 25)
    served = os.path.join(work, 'served')
    make_fixture(served)
    limits = (open_files, max(open_files, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    resource.setrlimit(resource.RLIMIT_NOFILE, (limits[1], limits[1]))
    server = subprocess.Popen([server_binary, served, str(port)], stdout=subprocess.DEVNULL,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limits))
    try:
        time.sleep(1)
        peak = [0.0]
        sampling = [True]

        def sample():
            while sampling[0]:
                peak[0] = max(peak[0], rss_mib(server.pid))
                time.sleep(0.05)

        held = []
        outcomes = {'read to 90 %': 0, 'cut off': 0, 'ended early': 0}
        if mode == 'near-end':
            # The archive's whole length, from one read to its end.
            s = ask('/huge/?download=zip')
            total = 0
            while chunk := s.recv(1 << 20):
                total += len(chunk)
            s.close()
            time.sleep(3)
        start = rss_mib(server.pid)
        sampler = threading.Thread(target=sample)
        sampler.start()
        if mode == 'stalled':
            held = [ask('/big/?download=zip') for _ in range(clients)]
            time.sleep(15)
        else:
            lock = threading.Lock()

            def read_near_end():
                s = ask('/huge/?download=zip')
                got = 0
                outcome = 'read to 90 %'
                try:
                    while got < 0.9 * total:
                        chunk = s.recv(1 << 16)
                        if not chunk:
                            outcome = 'ended early'
                            break
                        got += len(chunk)
                except ConnectionResetError:
                    outcome = 'cut off'
                with lock:
                    outcomes[outcome] += 1
                    held.append(s)

            readers = [threading.Thread(target=read_near_end) for _ in range(clients)]
            for reader in readers:
                reader.start()
            for reader in readers:
                reader.join(300)
            time.sleep(5)
        peak_while_held = peak[0]
        for s in held:
            s.close()
        time.sleep(10)
        sampling[0] = False
        sampler.join()
        after = rss_mib(server.pid)
        print(f'{mode}: {clients} clients, start {start:.1f} MiB, added at peak '
              f'{peak_while_held - start:.1f} MiB, added 10 s after they went {after - start:.1f} MiB'
              + (f', {outcomes}' if mode == 'near-end' else ''))
    finally:
        server.terminate()
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()


main()
