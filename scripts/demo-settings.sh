#!/usr/bin/env bash
# Writes the settings of the demo server, server.ini and db.ini, into the
# folder given (mode 600), with a made-up database password and master PIN;
# BRULON_DEMO_DB names the user and the databases' prefix (brulon_demo):
#   scripts/demo-settings.sh DIR DB_PORT API_PORT [--reset]
# Files that are there are kept as the user left them (a key added, a value
# changed), unless --reset writes them anew; of a kept db.ini only the port
# of the private database server is brought up to date (it may have moved),
# and of a kept server.ini the API server's address when BRULON_API_PORT
# asks for one.
set -euo pipefail
demo="${1:?folder}"
db_port="${2:?database port}"
api_port="${3:?API server port}"
db="${BRULON_DEMO_DB:-brulon_demo}"
reset=0
[ "${4:-}" = "--reset" ] && reset=1
secret() { head -c 18 /dev/urandom | base64 | tr '+/' 'xy'; }
mkdir -p "$demo"
umask 077

if [ "$reset" = 0 ] && [ -f "$demo/db.ini" ] && [ -f "$demo/server.ini" ] &&
  grep -q '^Password=.' "$demo/db.ini"; then
  sed -i "s/^Port=.*/Port=$db_port/" "$demo/db.ini"
  if [ -n "${BRULON_API_PORT:-}" ]; then
    sed -i "s|^APIRestServer_uriFull=.*|APIRestServer_uriFull=http://127.0.0.1:$api_port|" "$demo/server.ini"
  fi
  echo "Demo settings kept in $demo (server.ini, db.ini; --reset writes them anew)"
  exit 0
fi

cat > "$demo/db.ini" <<EOT
[DatabaseConnection]
Provider=MYSQL
Server=127.0.0.1
Port=$db_port
User=$db
Password=$(secret)

[GlobalDatabase]
Database=${db}_global
EOT
cat > "$demo/server.ini" <<EOT
[BrulonBackEnd]
ServiceName=BrulonBackEnd
ServiceDisplayName=Brulon BackEnd Server (demo)
ServiceDescription=Brulon back-end process server, demo run
Number=1
APIRestServer_uriFull=http://127.0.0.1:$api_port
APIRestServer_MasterPIN=$(secret)
ExecuteProcess_Default=true

[Path]
TempDir=$demo/files/temp/
CertificatesDir=$demo/files/certificates/
InBox=$demo/files/inbox/
GlobalFilesDir=$demo/files/global/
EntitiesFilesDir=$demo/files/entities/
DeliveryFilesDir=$demo/files/delivery/

[BrulonFrontEnd]
DefaultLanguage=SP
EOT
echo "Demo settings in $demo (server.ini, db.ini)"
