#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 through listing_page_preview, one run of it per request, for the
browser tests while they run against the page renderer alone.

    preview_server.py <folder> <port> <listing_page_preview>

Prints "port <P>" once listening, as the serving driver of the benchmarks does, and serves until
SIGTERM or SIGINT.
"""
import http.server
import signal
import subprocess
import sys

RUN_TIMEOUT_S = 30


def main():
    folder, port, preview = sys.argv[1], int(sys.argv[2]), sys.argv[3]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            run = subprocess.run([preview, folder, self.path, self.headers.get("Host", "")],
                                 capture_output=True, timeout=RUN_TIMEOUT_S, check=False)
            if run.returncode != 0:
                self.send_error(500, run.stderr.decode(errors="replace")[:200])
                return
            head, _, body = run.stdout.partition(b"\r\n\r\n")
            lines = head.decode().split("\r\n")
            self.send_response(int(lines[0].split()[1]))
            for line in lines[1:]:
                name, _, value = line.partition(": ")
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
