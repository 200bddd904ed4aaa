#!/usr/bin/env python3
# Local HTTP(S) server for the updater tests: serves files and misbehaviours on 127.0.0.1.
# Prints its port on the first line, logs each request path, and stops by itself when its
# standard input closes or its lifetime is over. The silent and stalled answers are held until
# the server stops: the test holds them, and only the client's own time-outs end them.
import argparse
import http.server
import os
import ssl
import sys
import threading
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    log_lock = threading.Lock()
    held = threading.Event()  # never set: the process ends with the answers it holds

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def file_bytes(self, name):
            with open(os.path.join(args.root, os.path.basename(name)), "rb") as f:
                return f.read()

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(self.path + "\n")
            parts = [urllib.parse.unquote(p) for p in self.path.split("/")[1:]]
            kind = parts[0] if parts else ""
            if kind == "files":
                body = self.file_bytes(parts[1])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif kind == "chunked":
                body = self.file_bytes(parts[1])
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for at in range(0, len(body), 4096):
                    piece = body[at:at + 4096]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            elif kind == "length":
                # The header exactly as given; the connection's end marks the body's end.
                body = self.file_bytes(parts[2])
                self.send_response(200)
                self.send_header("Content-Length", parts[1])
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
            elif kind == "truncated":
                body = self.file_bytes(parts[1])
                self.send_response(200)
                self.send_header("Content-Length", str(2 * len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                self.close_connection = True
            elif kind == "redirect":
                # /redirect/<status>/<quoted Location>; "-" sends no Location at all.
                body = b'{"version":"9.0.0","installer_url":"u"}'
                self.send_response(int(parts[1]))
                if parts[2] != "-":
                    self.send_header("Location", parts[2])
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif kind == "hops":
                # /hops/<n>/<name>: n relative redirects in a row, the last one to the file.
                left = int(parts[1])
                target = "/hops/%d/%s" % (left - 1, parts[2]) if left > 1 else "/files/" + parts[2]
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "silent":
                held.wait()
            elif kind == "pause":
                # /pause/<ms>/<name>: the first half, then the rest once <ms> have passed.
                body = self.file_bytes(parts[2])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                held.wait(int(parts[1]) / 1000)
                self.wfile.write(body[len(body) // 2:])
            elif kind == "stall":
                # The headers and the first half of the body, then nothing more.
                body = self.file_bytes(parts[1])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                held.wait()
            elif kind == "endless":
                # Whitespace without end, which a reader without a bound would take for ever.
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b" " * 65536)
                except OSError:
                    pass
                self.close_connection = True
            elif kind == "status":
                body = b"status page\n"
                self.send_response(int(parts[1]))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            else:
                self.send_error(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def stop_when_stdin_closes():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()
