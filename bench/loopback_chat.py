# The loopback chat server of the start-up and search benchmarks: reads one
# HTTP request from a connection and answers it with a streamed reply.


def read_request(conn, on_head=None):
    """The request's path and body, or None when the peer closed first.
    `on_head` is called once the head is in (a request's arrival)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    if on_head:
        on_head()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    path = lines[0].split(b" ")[1].decode() if len(lines[0].split(b" ")) > 1 else "/"
    length = 0
    for line in lines[1:]:
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        more = conn.recv(65536)
        if not more:
            break
        body += more
    return path, body


def send_events(conn, reply):
    """Answers with `reply` (server-sent events) and closes the connection."""
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % len(reply) + reply)
    conn.close()
