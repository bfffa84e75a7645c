#!/usr/bin/env bash
# Makes the test PKI with the openssl command line, so that every
# certificate and signature the tests check comes from outside the
# project's code:
#   roots/           root.cer (DER) and intermediate.crt (PEM): the "SAT Root" folder
#   foreign_roots/   a second, unrelated root
#   <name>.cer/.pem  leaf certificates, DER and PEM; <name>.subject/.issuer their
#                    names as openssl prints them in RFC 2253 form
#   leaf.key.pem     the key of every leaf (unencrypted PKCS#8), leaf.key.der
#                    the same encrypted with the password "pki-test"
#   ec.cer           a self-signed certificate whose key is not RSA
#   tls/             a TLS test CA and a loopback server certificate for the
#                    HTTPS double
#   signed.txt       a UTF-8 text with its SHA-256 and SHA-1 seals by the CSD
# Usage: make_test_pki.sh <empty output folder>
set -euo pipefail
out=$1
cd "$out"
export CA_DIR=.  # "openssl ca" reads it; each certificate made sets its own
mkdir -p roots foreign_roots tls

cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $ENV::CA_DIR
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = yes
[ policy_any ]
commonName = optional
[ req ]
distinguished_name = dn
prompt = no
utf8 = yes
string_mask = utf8only
[ dn ]
CN = unused
[ v3_root ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ v3_intermediate ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_seal ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
[ v3_fiel ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,keyAgreement
[ v3_ku224 ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
[ v3_tls ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
CNF

quiet() { "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }
newkey() { quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"; }
# Runs the given commands as background jobs and fails when one fails.
jobs_pids=()
spawn() { "$@" & jobs_pids+=($!); }
join() { local pid; for pid in "${jobs_pids[@]}"; do wait "$pid"; done; jobs_pids=(); }
# The SAT writes the ASCII codes of the certificate number's digits into the serial.
ascii_hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
names() {  # names <name>: the subject and issuer texts of <name>.pem
  openssl x509 -in "$1.pem" -noout -subject -nameopt RFC2253,-esc_msb | sed 's/^subject=//' | tr -d '\n' > "$1.subject"
  openssl x509 -in "$1.pem" -noout -issuer -nameopt RFC2253,-esc_msb | sed 's/^issuer=//' | tr -d '\n' > "$1.issuer"
}
selfsigned() {  # selfsigned <key> <subject> <days> <out>
  quiet openssl req -config ca.cnf -x509 -new -key "$1" -set_serial 1 -days "$3" -subj "$2" -extensions v3_root -out "$4"
}
signed() {  # signed <key> <subject> <ca cert> <ca key> <serial> <extensions> <out>
  quiet openssl req -config ca.cnf -new -key "$1" -utf8 -subj "$2" -out "$7.csr"
  quiet openssl x509 -req -in "$7.csr" -CA "$3" -CAkey "$4" -set_serial "$5" -days 30 \
    -extfile ca.cnf -extensions "$6" -out "$7"
}

spawn newkey root.key
spawn newkey intermediate.key
spawn newkey foreign_root.key
spawn newkey leaf.key.pem
spawn newkey tls/ca.key
spawn newkey tls/server.key
# A certificate whose key is not RSA.
spawn quiet openssl req -config ca.cnf -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ec.key -days 365 -subj "/CN=CURVA ELIPTICA" -out ec.pem
join

# ca_sign <name> <serial> <extensions> <start> <end> <key> <subject> <ca cert|-> <ca key>
# Through "openssl ca", which sets both validity bounds, so that the
# validity of every certificate of the test PKI is known to the tests ("-":
# self-signed). One CA folder per certificate, so that they are made side
# by side.
ca_sign() {
  local name=$1 serial=$2 ext=$3 start=$4 end=$5 key=$6 subject=$7 ca_cert=$8 ca_key=$9
  local dir=ca_$(basename "$name")
  mkdir -p "$dir/newcerts"
  : > "$dir/index.txt"
  printf '%s\n' "$serial" > "$dir/serial"
  quiet openssl req -config ca.cnf -new -key "$key" -utf8 -subj "$subject" -out "$name.csr"
  local signer=(-cert "$ca_cert" -keyfile "$ca_key")
  [ "$ca_cert" = - ] && signer=(-selfsign -keyfile "$key")
  CA_DIR=$dir quiet openssl ca -config ca.cnf -batch -notext -preserveDN -utf8 "${signer[@]}" \
    -extfile ca.cnf -extensions "$ext" -startdate "$start" -enddate "$end" -in "$name.csr" -out "$name.pem"
  openssl x509 -in "$name.pem" -outform DER -out "$name.cer"
}
ca_from=20100101000000Z
ca_to=20450101000000Z
spawn ca_sign root 01 v3_root $ca_from $ca_to root.key "/CN=AC RAIZ DE PRUEBA/O=AUTORIDAD DE PRUEBA/C=MX" - -
spawn ca_sign foreign_root 01 v3_root $ca_from $ca_to foreign_root.key "/CN=AC AJENA/O=OTRA AUTORIDAD/C=MX" - -
spawn selfsigned tls/ca.key "/CN=TLS TEST CA" 30 tls/ca.pem
spawn quiet openssl pkcs8 -topk8 -in leaf.key.pem -outform DER -v2 des3 -passout pass:pki-test -out leaf.key.der
join
spawn ca_sign intermediate 02 v3_intermediate $ca_from $ca_to intermediate.key \
  "/CN=AC INTERMEDIA DE PRUEBA/O=AUTORIDAD DE PRUEBA/OU=Emisión & Pruebas/C=MX" root.pem root.key
# TLS for the HTTPS double: its own CA, a server certificate for 127.0.0.1,
# valid around the real date (the TLS client checks it against the real clock).
spawn signed tls/server.key "/CN=127.0.0.1" tls/ca.pem tls/ca.key 7 v3_tls tls/server.pem
join
cp root.cer roots/root.cer
cp intermediate.pem roots/intermediate.crt
cp foreign_root.cer foreign_roots/foreign_root.cer
openssl x509 -in ec.pem -outform DER -out ec.cer

# leaf <name> <certificate number> <extensions> <subject> <start> <end> [<ca cert> <ca key>]
leaf() {
  ca_sign "$1" "$(ascii_hex "$2")" "$3" "$5" "$6" leaf.key.pem "$4" "${7:-intermediate.pem}" "${8:-intermediate.key}"
  names "$1"
}
valid_from=20230101000000Z
valid_to=20300101120000Z
spawn leaf csd 30001000000500000101 v3_seal \
  "/CN=COMPAÑÍA DE PRUEBA SA DE CV/O=COMPAÑÍA DE PRUEBA SA DE CV/x500UniqueIdentifier=CPR010101AB1/OU=Sucursal 1" \
  $valid_from $valid_to
spawn leaf fiel 30001000000500000102 v3_fiel "/CN=PERSONA DE PRUEBA/x500UniqueIdentifier=PEPR800101AB2" \
  $valid_from $valid_to
spawn leaf pac 30001000000500000103 v3_seal "/CN=PAC DE PRUEBA/x500UniqueIdentifier=PPR010101AB3/OU=PAC0001" \
  $valid_from $valid_to
spawn leaf pac_lower 30001000000500000104 v3_seal \
  "/CN=PAC MINUSCULAS/x500UniqueIdentifier=PMI010101AB4/OU=pac0002" $valid_from $valid_to
spawn leaf ku224 30001000000500000105 v3_ku224 "/CN=USO 224/x500UniqueIdentifier=USO010101AB5" \
  $valid_from $valid_to
spawn leaf expired 30001000000500000106 v3_seal "/CN=CADUCADO/x500UniqueIdentifier=CAD010101AB6" \
  20150101000000Z 20190101000000Z
spawn leaf foreign 30001000000500000107 v3_seal "/CN=AJENO/x500UniqueIdentifier=AJE010101AB7" \
  $valid_from $valid_to foreign_root.pem foreign_root.key

# Seals made outside the project's code, over UTF-8 bytes.
printf '%s' '||4.0|Compañía Ñandú|¡Éxito! «ü»|1500.00||' > signed.txt
spawn sh -c 'openssl dgst -sha256 -sign leaf.key.pem signed.txt | base64 -w0 > signed.sha256.b64'
spawn sh -c 'openssl dgst -sha1 -sign leaf.key.pem signed.txt | base64 -w0 > signed.sha1.b64'
join
