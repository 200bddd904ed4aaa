#!/usr/bin/env bash
# Builds the signature test fixtures in $1 for the publisher named $2 (the common name the
# build expects in the signer's subject): a tiny Windows program, a throwaway root with
# code-signing leaves of the publisher and of another subject, leaves not meant for code
# signing, a second (untrusted) root, and the program signed in several ways.
set -euo pipefail
out=$1
publisher=$2
cd "$out"

cat > hello.c <<'C'
int main(void) { return 0; }
C
x86_64-w64-mingw32-gcc -Os -s -o unsigned.exe hello.c

# A common name as openssl's -subj takes it: "\", "/" and "+" escaped.
subject() {
    local name=${1//\\/\\\\}
    name=${name//\//\\/}
    printf '/CN=%s' "${name//+/\\+}"
}
make_root() {  # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3 \
        -subj "$(subject "$2")" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_leaf() {  # name subject root extensions...
    local name=$1 common_name=$2 root=$3
    shift 3
    openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
        -subj "$(subject "$common_name")" 2>/dev/null
    printf '%s\n' basicConstraints=CA:FALSE "$@" > "$name.ext"
    openssl x509 -req -in "$name.csr" -CA "$root.pem" -CAkey "$root.key" -CAcreateserial \
        -days 3 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}
sign() {  # leaf output [digest]
    osslsigncode sign -certs "$1.pem" -key "$1.key" -h "${3:-sha256}" -n "Zembrix test" \
        -in unsigned.exe -out "$2" >/dev/null
}

code_signing=(keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning)
make_root root "Zembrix Test Root"
make_root other-root "Untrusted Test Root"
make_leaf signer "$publisher" root "${code_signing[@]}"
make_leaf other "Mallory Corp" root "${code_signing[@]}"
make_leaf server "$publisher" root keyUsage=critical,digitalSignature extendedKeyUsage=serverAuth
make_leaf no-usage "$publisher" root
make_leaf stranger "$publisher" other-root "${code_signing[@]}"

sign signer signed.exe
sign signer signed-sha1.exe sha1
sign other signed-other.exe
sign server signed-server-auth.exe
sign no-usage signed-no-usage.exe
sign stranger signed-untrusted.exe
# A signature the system itself checks with the fixtures' root, as a cross-check of ours.
osslsigncode verify -CAfile root.pem -in signed.exe >/dev/null
