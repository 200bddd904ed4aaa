#!/usr/bin/env bash
# Builds the signature test fixtures in $1: a tiny Windows program, a throwaway root with a
# code-signing leaf, a second (untrusted) root, and the program signed in several ways.
set -euo pipefail
out=$1
cd "$out"

cat > hello.c <<'C'
int main(void) { return 0; }
C
x86_64-w64-mingw32-gcc -Os -s -o unsigned.exe hello.c

make_root() {  # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3 \
        -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_leaf() {  # name root usage
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
        "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 3 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
sign() {  # leaf output [digest]
    osslsigncode sign -certs "$1.pem" -key "$1.key" -h "${3:-sha256}" -n "Zembrix test" \
        -in unsigned.exe -out "$2" >/dev/null
}

make_root root "Zembrix Test Root"
make_root other-root "Untrusted Test Root"
make_leaf signer root codeSigning
make_leaf server root serverAuth
make_leaf stranger other-root codeSigning

sign signer signed.exe
sign signer signed-sha1.exe sha1
sign server signed-server-auth.exe
sign stranger signed-untrusted.exe
# A signature the system itself checks with the fixtures' root, as a cross-check of ours.
osslsigncode verify -CAfile root.pem -in signed.exe >/dev/null
