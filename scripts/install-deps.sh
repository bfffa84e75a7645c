#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo run need.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmariadb-dev mariadb-server mariadb-client
  galera-4 rsync
  libpugixml-dev libxml2-dev libxmlsec1-dev libxslt1-dev libxml2-utils xsltproc xmlsec1
  libzip-dev libarchive-dev zlib1g-dev libxlsxwriter-dev zip unzip
  libcairo2-dev fonts-liberation poppler-utils
  libreoffice-calc-nogui
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libssl-dev libpcre2-dev libcli11-dev libmuparser-dev libicu-dev
  xlsx2csv
  python3-pyftpdlib
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
