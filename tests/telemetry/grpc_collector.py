"""A local OTLP/gRPC collector for tests, over cleartext HTTP/2 (prior knowledge), on python3-h2.

Run with the system Python, which has h2:  /usr/bin/python3 grpc_collector.py [grpc-status]
It prints "port N" once it listens, then one JSON line per finished request:
{"path", "headers", "message"} with the gRPC message (the frame's payload) in hex. Every reply
is HTTP 200 with an empty ExportTraceServiceResponse and the given grpc-status in the trailers.
"""

import json
import socket
import sys
import threading

import h2.config
import h2.connection
import h2.events


def serve(conn_sock, status, out_lock):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False,
                                                                header_encoding="utf-8"))
    conn.initiate_connection()
    conn_sock.sendall(conn.data_to_send())
    streams = {}
    while True:
        data = conn_sock.recv(65536)
        if not data:
            return
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.RequestReceived):
                streams[event.stream_id] = {"headers": dict(event.headers), "body": b""}
            elif isinstance(event, h2.events.DataReceived):
                streams[event.stream_id]["body"] += event.data
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                req = streams.pop(event.stream_id)
                body = req["body"]
                message = body[5:5 + int.from_bytes(body[1:5], "big")] if len(body) >= 5 else b""
                with out_lock:
                    print(json.dumps({"path": req["headers"].get(":path", ""),
                                      "headers": req["headers"],
                                      "compressed": body[:1] == b"\x01",
                                      "message": message.hex()}), flush=True)
                conn.send_headers(event.stream_id, [(":status", "200"),
                                                    ("content-type", "application/grpc")])
                conn.send_data(event.stream_id, b"\x00\x00\x00\x00\x00")
                trailers = [("grpc-status", status)]
                if status != "0":
                    trailers.append(("grpc-message", "refused%20by%20test"))
                conn.send_headers(event.stream_id, trailers, end_stream=True)
        out = conn.data_to_send()
        if out:
            conn_sock.sendall(out)


def main():
    status = sys.argv[1] if len(sys.argv) > 1 else "0"
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("port %d" % listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, status, lock), daemon=True).start()


if __name__ == "__main__":
    main()
