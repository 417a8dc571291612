"""A server that slips an extra reply in with its answer to STARTTLS.

Bytes that arrive before the TLS handshake are not protected by it; a
client that keeps them would take "250 injected" as the answer to its
EHLO after the upgrade. The true answer after the upgrade is a 554.

Prints "READY <port>", then "GOT <line>" for every line received after the
upgrade; serves one connection on 127.0.0.1 and exits.
Usage: starttls_injection_server.py <certificate directory>
"""

import os
import socket
import ssl
import sys

cert_dir = sys.argv[1]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key"))

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(10)
print("READY %d" % listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.settimeout(10)
plain = conn.makefile("rb")
conn.sendall(b"220 mx\r\n")
plain.readline()  # EHLO
conn.sendall(b"250-mx\r\n250 STARTTLS\r\n")
plain.readline()  # STARTTLS
conn.sendall(b"220 go ahead\r\n250 injected\r\n")
tls = ctx.wrap_socket(conn, server_side=True)
secure = tls.makefile("rb")
print("GOT " + secure.readline().decode().rstrip(), flush=True)
tls.sendall(b"554 5.7.0 answer after the upgrade\r\n")
for line in secure:  # until the client closes
    print("GOT " + line.decode().rstrip(), flush=True)
