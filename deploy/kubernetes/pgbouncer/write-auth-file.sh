#!/bin/sh
# Writes PgBouncer's auth file for the role "vantrel" from a password file: its content less
# one trailing line feed (the convention of the server's VANTREL_DB_PASSWORD_FILE), as one
# quoted entry with each double quote doubled. The file is made readable by its owner only.
# The password passes through a pipe, never through a command line.
#   write-auth-file.sh PASSWORD_FILE AUTH_FILE
set -eu

password_file=${1:?usage: write-auth-file.sh PASSWORD_FILE AUTH_FILE}
auth_file=${2:?usage: write-auth-file.sh PASSWORD_FILE AUTH_FILE}
newline='
'

# The x keeps the trailing line feeds that command substitution would drop.
password=$(cat "$password_file" && printf x)
password=${password%x}
password=${password%"$newline"}
case "$password" in
  "" | *"$newline"*)
    echo "write-auth-file: the password is empty or spans lines" >&2
    exit 1
    ;;
esac

umask 077
printf '"vantrel" "%s"\n' "$(printf '%s' "$password" | sed 's/"/""/g')" >"$auth_file.tmp"
mv "$auth_file.tmp" "$auth_file"
