#!/usr/bin/env bash
# Walks one account through pnctl --session against the real service:
# request a code, read it from the service's outbox, verify it, read the
# account's figures, upload, find the link in the history, keep it, delete it
# (the link then answers 404), sign out, and see the guest's history again.
#
#   tests/account_walk/run.sh PNCTL PIXELNOOK_HOSTING
#
# The sign-in code is read by this script and sent to pnctl only; it is never
# printed, and neither pnctl's nor the service's output may contain it.
set -uo pipefail
pnctl=$1
service=$2
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }

work=$(mktemp -d)
pid=
pnctl_pid=
cleanup() {
  [[ -n "$pnctl_pid" ]] && kill "$pnctl_pid" 2>/dev/null && wait "$pnctl_pid" 2>/dev/null
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "account walk: $*" >&2
  exit 1
}

"$service" --listen 127.0.0.1:0 --data "$work/data" --check-difficulty 8 2>"$work/service.log" &
pid=$!
base=
for _ in $(seq 200); do
  base=$(grep -o 'listening on http://[0-9.:]*' "$work/service.log" | head -1 | sed 's/listening on //')
  [[ -n "$base" ]] && break
  sleep 0.05
done
[[ -n "$base" ]] || fail "the service did not start: $(cat "$work/service.log")"

# A shell has no security-check window: a guest token from the operator
# subcommand stands in for the passed check, and the configuration points at
# this service.
home=$work/home
data_dir=$home/.config/PixelNook
mkdir -p "$data_dir"
guest=$("$service" issue-guest --data "$work/data" 2>/dev/null) || fail "issue-guest failed"
(
  umask 077
  printf '{\n  "base": "%s",\n  "token": "%s"\n}' "$base" "$guest" >"$data_dir/guest.json"
)
printf '{"relay_url": "%s"}' "$base" >"$data_dir/config.json"

coproc PNCTL {
  exec env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8 "$pnctl" --session 2>"$work/pnctl.err"
}
pnctl_pid=$PNCTL_PID

# Sends one command line and puts pnctl's line for it in $reply. (Not for
# use in a subshell: the coprocess's pipes are not open there.)
reply=
call() {
  printf '%s\n' "$1" >&"${PNCTL[1]}"
  IFS= read -r -t 60 reply <&"${PNCTL[0]}" || fail "no answer to: ${1%% *}"
}
expect() {
  call "$1"
  [[ "$reply" == "$2" ]] || fail "${1%% *}: expected $2, got $reply"
}

email=walk@example.com
expect "request_login_code {\"email\": \"$email\"}" "ok null"
code=
for mail in "$work"/data/outbox/*.eml; do
  grep -q "^To: $email" "$mail" && code=$(grep -o '\b[0-9]\{6\}\b' "$mail" | head -1)
done
[[ "$code" =~ ^[0-9]{6}$ ]] || fail "no sign-in code in the outbox"
expect "verify_login_code {\"email\": \"$email\", \"code\": \"$code\"}" "ok null"
[[ -f "$data_dir/account.json" ]] || fail "account.json was not written"
[[ $(stat -c %a "$data_dir/account.json") == 600 ]] || fail "account.json is readable by others"
expect "get_pixelnook_email" "ok \"$email\""
expect "get_account" \
  "ok {\"email\":\"$email\",\"plan\":\"free\",\"captures_today\":0,\"daily_captures\":20,\"slots_used\":0,\"slots\":6}"

# A 1 × 1 PNG, written as the annotator writes its result, then uploaded.
png_bytes=$(printf 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==' |
  base64 -d | od -An -tu1 -v | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
call "write_annotated_image {\"bytes\": [$png_bytes]}"
written=$reply
[[ "$written" == ok\ \"*\" ]] || fail "write_annotated_image: $written"
path=${written#ok \"}
path=${path%\"}
call "upload_screenshot {\"imagePath\": \"$path\"}"
uploaded=$reply
[[ "$uploaded" =~ ^ok\ \"($base/([A-Za-z0-9]{22})\.png)\"$ ]] || fail "upload_screenshot: $uploaded"
link=${BASH_REMATCH[1]}
id=${BASH_REMATCH[2]}
[[ $(curl -s -o /dev/null -w '%{http_code}' "$link") == 200 ]] || fail "the new link does not answer"

call "get_history"
history=$reply
[[ "$history" == *"{\"id\":\"$id\",\"url\":\"$link\",\"thumbnail\":\"$link\",\"created_at\":"*"\"kept\":false}],\"max_kept\":3}" ]] ||
  fail "get_history does not list the link: $history"
expect "get_account" \
  "ok {\"email\":\"$email\",\"plan\":\"free\",\"captures_today\":1,\"daily_captures\":20,\"slots_used\":1,\"slots\":6}"
expect "set_capture_kept {\"id\": \"$id\", \"kept\": true}" "ok null"
call "get_history"
[[ "$reply" == *"\"kept\":true}],\"max_kept\":3}" ]] || fail "the link is not kept: $reply"
expect "delete_capture {\"id\": \"$id\"}" "ok null"
[[ $(curl -s -o /dev/null -w '%{http_code}' "$link") == 404 ]] || fail "the deleted link still answers"
expect "get_history" 'ok {"entries":[],"max_kept":3}'

expect "sign_out" "ok null"
[[ ! -e "$data_dir/account.json" ]] || fail "account.json is still there after sign_out"
expect "get_history" 'ok {"entries":[],"max_kept":0}'
expect "get_account" "ok null"
expect "get_pixelnook_email" "ok null"

input_fd=${PNCTL[1]}
exec {input_fd}>&-
wait "$pnctl_pid" || fail "pnctl --session ended with an error"
pnctl_pid=
if grep -q "$code" "$work/pnctl.err" "$work/service.log"; then
  fail "the sign-in code appears in a log"
fi
echo "account walk: passed"
