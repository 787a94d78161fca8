#!/usr/bin/env python3
"""One address in front of two stand-ins, as the service's server is one
origin for its WebSocket and its downloads: a connection whose first request
asks for /download/... goes to the release stand-in, any other to the
session's stand-in. Prints "listening on PORT", then "route PATH -> PORT".

  update_router.py SESSION_PORT RELEASE_PORT
"""
import socket
import sys
import threading


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (dst,):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, session_port, release_port):
    head = b""
    while b"\r\n" not in head and len(head) < 8192:
        chunk = client.recv(8192)
        if not chunk:
            client.close()
            return
        head += chunk
    parts = head.split(b"\r\n", 1)[0].split(b" ")
    path = parts[1].decode("latin-1") if len(parts) > 1 else ""
    port = release_port if path.startswith("/download/") else session_port
    print(f"route {path} -> {port}", flush=True)
    try:
        upstream = socket.create_connection(("127.0.0.1", port))
    except OSError:
        client.close()
        return
    upstream.sendall(head)
    t = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
    t.start()
    pipe(client, upstream)
    t.join()
    client.close()
    upstream.close()


def main():
    session_port, release_port = int(sys.argv[1]), int(sys.argv[2])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"listening on {listener.getsockname()[1]}", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, session_port, release_port), daemon=True).start()


if __name__ == "__main__":
    main()
