#!/bin/sh
# Creates a throw-away certificate authority and server certificates for the
# tests that talk TLS to a server on this machine, in the directory given
# as $1:
#   ca.pem                           the test authority (the only trust anchor)
#   server.pem/key                   localhost and 127.0.0.1, signed by it
#   wronghost.pem/key                mail.invalid only, signed by it
#   untrusted.pem/key                localhost, self-signed
set -eu
dir=$1
cd "$dir"
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $curve -keyout ca.key -out ca.pem -days 7 -subj "/CN=Mail Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue() {
  name=$1 san=$2
  openssl req $curve -keyout "$name.key" -out "$name.csr" -subj "/CN=$name" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}
issue server "DNS:localhost,IP:127.0.0.1"
issue wronghost "DNS:mail.invalid"
openssl req -x509 $curve -keyout untrusted.key -out untrusted.pem -days 7 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
